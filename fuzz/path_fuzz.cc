// Path cleaner and directory part, both flavours. Checked beyond "no crash":
//  - cleaning is idempotent and never gives an empty path;
//  - a cleaned path has no "." element (but for "." itself and the ".\"
//    that guards a colon), no empty element outside the root, and ".."
//    only in a leading run of a relative path; on Windows no slash remains;
//  - the directory part of a program argument is already clean, but for the
//    ".\" that guards a colon, which stays after a drive letter;
//  - the volume name is a prefix of the path, and empty for POSIX;
//  - without backslashes, colons and a leading double slash, both flavours
//    clean alike but for the separator.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/path.h"

namespace {

using ostrelay::platform::CleanPath;
using ostrelay::platform::PathFlavor;

void CheckClean(std::string_view path, PathFlavor flavor) {
  const bool windows = flavor == PathFlavor::kWindows;
  const char sep = windows ? '\\' : '/';
  const std::string clean = CleanPath(path, flavor);
  const std::string note = std::string(windows ? "windows " : "posix ") + "\"" + std::string(path) +
                           "\" -> \"" + clean + "\"";
  FUZZ_CHECK(!clean.empty(), note);
  FUZZ_CHECK(CleanPath(clean, flavor) == clean, note + " -> \"" + CleanPath(clean, flavor) + "\"");
  if (windows) FUZZ_CHECK(clean.find('/') == std::string::npos, note);

  const std::string_view volume = ostrelay::platform::VolumeName(clean, flavor);
  std::string_view rest = std::string_view(clean).substr(volume.size());
  if (rest == "." || rest.empty()) return;
  const bool rooted = rest.front() == sep;
  if (rooted) rest.remove_prefix(1);
  if (windows && !rooted && volume.empty() && rest.substr(0, 2) == ".\\") {
    rest.remove_prefix(2);  // the guard before a first element holding a colon
    FUZZ_CHECK(rest.substr(0, rest.find('\\')).find(':') != std::string_view::npos, note);
  }
  if (rest.empty()) {
    FUZZ_CHECK(rooted, note);
    return;
  }
  bool leading = true;  // still in the leading run of ".." elements
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(rest.find(sep, start), rest.size());
    const std::string_view element = rest.substr(start, end - start);
    FUZZ_CHECK(!element.empty() && element != ".", note);
    if (element == "..") {
      FUZZ_CHECK(leading && !rooted, note);
    } else {
      leading = false;
    }
    if (end == rest.size()) break;
    start = end + 1;
  }
}

void CheckDirectoryPart(std::string_view arg, PathFlavor flavor) {
  // Known: a drive letter inside the text ("C:D:\\x\\..\\p") reads as a
  // volume when cleaned; no Windows file name holds a colon.
  const std::size_t arg_volume = ostrelay::platform::VolumeName(arg, flavor).size();
  const std::size_t last = arg.find_last_of(flavor == PathFlavor::kWindows ? "\\/" : "/");
  if (last != std::string_view::npos && last >= arg_volume &&
      ostrelay::platform::VolumeName(arg.substr(arg_volume, last + 1 - arg_volume), flavor)
              .size() == 2) {
    return;
  }
  const std::string dir = ostrelay::platform::DirectoryPart(arg, flavor);
  std::string want = dir;
  const std::size_t volume = ostrelay::platform::VolumeName(dir, flavor).size();
  if (volume == 2 && dir.compare(2, 2, ".\\") == 0) want.erase(2, 2);
  FUZZ_CHECK(CleanPath(dir, flavor) == want, "\"" + std::string(arg) + "\" has the directory \"" +
                                                 dir + "\", cleaned \"" + CleanPath(dir, flavor) +
                                                 "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  for (PathFlavor flavor : {PathFlavor::kPosix, PathFlavor::kWindows}) {
    CheckClean(path, flavor);
    CheckDirectoryPart(path, flavor);
    const std::string_view volume = ostrelay::platform::VolumeName(path, flavor);
    FUZZ_CHECK(path.substr(0, volume.size()) == volume, std::string(volume));
    if (flavor == PathFlavor::kPosix) FUZZ_CHECK(volume.empty(), std::string(volume));
  }
  if (path.find_first_of("\\:") == std::string_view::npos && path.substr(0, 2) != "//") {
    std::string posix = CleanPath(path, PathFlavor::kPosix);
    std::replace(posix.begin(), posix.end(), '/', '\\');
    const std::string windows = CleanPath(path, PathFlavor::kWindows);
    FUZZ_CHECK(posix == windows, "\"" + std::string(path) + "\": " + posix + " / " + windows);
  }
  return 0;
}
