#include "platform/path.h"

#include "base/ascii.h"

namespace ostrelay::platform {
namespace {

bool IsSeparator(char c, PathFlavor flavor) {
  return c == '/' || (flavor == PathFlavor::kWindows && c == '\\');
}

char Separator(PathFlavor flavor) { return flavor == PathFlavor::kWindows ? '\\' : '/'; }

std::size_t VolumeNameLength(std::string_view path, PathFlavor flavor) {
  if (flavor != PathFlavor::kWindows || path.size() < 2) return 0;
  const char c = path[0];
  if (path[1] == ':' && ascii::IsLetter(c)) return 2;
  // \\host\share: two separators, a host, a separator and a share name.
  const std::size_t l = path.size();
  const auto sep = [&](std::size_t i) { return IsSeparator(path[i], flavor); };
  if (l >= 5 && sep(0) && sep(1) && !sep(2) && path[2] != '.') {
    for (std::size_t n = 3; n < l - 1; ++n) {
      if (!sep(n)) continue;
      ++n;
      if (sep(n) || path[n] == '.') break;
      while (n < l && !sep(n)) ++n;
      return n;
    }
  }
  return 0;
}

}  // namespace

std::string_view VolumeName(std::string_view path, PathFlavor flavor) {
  return path.substr(0, VolumeNameLength(path, flavor));
}

std::string CleanPath(std::string_view path, PathFlavor flavor) {
  const char separator = Separator(flavor);
  std::string volume(VolumeName(path, flavor));
  if (flavor == PathFlavor::kWindows) {
    for (char& c : volume) c = c == '/' ? '\\' : c;
  }
  const std::string_view rest = path.substr(volume.size());
  if (rest.empty()) {
    // A UNC volume alone is its own root; a drive letter alone means the
    // current directory of that drive.
    if (volume.size() > 2) return volume;
    return volume + ".";
  }

  const bool rooted = IsSeparator(rest[0], flavor);
  std::string out;
  out.reserve(rest.size());
  std::size_t dotdot = 0;  // out[:dotdot] cannot be removed by ".."
  if (rooted) {
    out.push_back(separator);
    dotdot = 1;
  }
  const std::size_t n = rest.size();
  std::size_t r = 0;
  while (r < n) {
    const auto ends_at = [&](std::size_t i) { return i == n || IsSeparator(rest[i], flavor); };
    // An empty element and a "." element are both dropped, each named apart.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    if (IsSeparator(rest[r], flavor)) {
      ++r;
    } else if (rest[r] == '.' && ends_at(r + 1)) {
      ++r;
    } else if (rest[r] == '.' && rest[r + 1] == '.' && ends_at(r + 2)) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != separator) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(separator);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(separator);
      while (r < n && !IsSeparator(rest[r], flavor)) out.push_back(rest[r++]);
    }
  }
  if (out.empty()) out.push_back('.');
  // A first element holding a colon would read as a drive letter.
  if (flavor == PathFlavor::kWindows && volume.empty()) {
    const std::size_t first = out.find_first_of("\\/");
    if (out.substr(0, first).find(':') != std::string::npos) out.insert(0, ".\\");
  }
  return volume + out;
}

std::string DirectoryPart(std::string_view program_argument, PathFlavor flavor) {
  const std::size_t volume = VolumeNameLength(program_argument, flavor);
  std::size_t end = program_argument.size();
  while (end > volume && !IsSeparator(program_argument[end - 1], flavor)) --end;
  std::string_view text = program_argument.substr(volume, end - volume);
  // The text after a volume names no volume of its own: a run of separators
  // at its start is one separator, as anywhere else.
  while (volume > 0 && text.size() >= 2 && IsSeparator(text[0], flavor) &&
         IsSeparator(text[1], flavor)) {
    text.remove_prefix(1);
  }
  const std::string dir = CleanPath(text, flavor);
  std::string vol(program_argument.substr(0, volume));
  if (flavor == PathFlavor::kWindows) {
    for (char& c : vol) c = c == '/' ? '\\' : c;
  }
  if (dir == "." && vol.size() > 2) return vol;
  return vol + dir;
}

std::string JoinPath(std::string_view dir, std::string_view name, PathFlavor flavor) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  out.push_back(Separator(flavor));
  out.append(name);
  return out;
}

}  // namespace ostrelay::platform
