// The parts of the key file that are the same on every system.
#include <algorithm>

#include "access/judge.h"
#include "base/ascii.h"
#include "base/utf8.h"
#include "keyfile/keyfile.h"
#include "keyfile/stored.h"

namespace ostrelay::keyfile {
namespace {

// A name's longest part that the system allows (bytes on POSIX, UTF-16
// units on Windows: a UTF-8 byte count is never smaller).
constexpr std::size_t kMaxName = 255;
constexpr std::string_view kTempMark = ".new-";
// The longest ending after the mark: mkstemp's 6 characters, or a process
// id's 10 digits.
constexpr std::size_t kMaxTempEnd = 10;

// text cut to at most size bytes, at the start of a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, std::size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

}  // namespace

std::string_view TrimLineEnd(std::string_view text) {
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  return text;
}

Status CheckKeyToWrite(std::string_view key) {
  if (key.empty()) return Error{"the API key is empty"};
  if (key.size() > kMaxKeySize) {
    return Error{"the API key is longer than " + std::to_string(kMaxKeySize) + " bytes"};
  }
  const Result<Key> tidy = TidyKey(key);
  if (!tidy.ok()) return Error{"the API key cannot be used: " + tidy.error().text};
  if (tidy->blanks_dropped) return Error{"the API key has blanks around it"};
  return {};
}

Result<Key> InspectKeyFile(const std::string& path) {
  Result<std::string> stored = ReadStoredKey(path);
  if (!stored.ok()) return stored.error();
  Result<Key> key = TidyKey(stored.value());
  if (!key.ok()) return Error{path + ": " + key.error().text};
  return key;
}

Result<std::string> ReadKeyFile(const std::string& path) {
  Result<Key> key = InspectKeyFile(path);
  if (!key.ok()) return key.error();
  return std::move(key.value().text);
}

std::string TempNameStart(std::string_view name) {
  return std::string(CutUtf8(name, kMaxName - kTempMark.size() - kMaxTempEnd)) +
         std::string(kTempMark);
}

bool IsLeftoverName(std::string_view name, std::string_view candidate) {
  const std::string start = TempNameStart(name);
  if (candidate.size() <= start.size() || candidate.substr(0, start.size()) != start) return false;
  const std::string_view end = candidate.substr(start.size());
  return end.size() <= kMaxTempEnd && std::all_of(end.begin(), end.end(), ascii::IsAlnum);
}

std::string AccountHint(std::string_view account) {
  std::size_t characters = 0;
  std::size_t shown = 0;
  for (std::size_t pos = 0; pos < account.size(); ++characters) {
    pos += utf8::Decode(account, pos).size;
    if (characters < 3) shown = pos;
  }
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about
  // a literal added to a temporary string.
  std::string hint = "\"";
  hint.append(account.substr(0, shown));
  hint += shown < account.size() ? "...\" (" : "\" (";
  hint += std::to_string(characters);
  hint += characters == 1 ? " character)" : " characters)";
  return hint;
}

Status JudgeReaderSid(std::string_view sid) {
  const std::string_view group = access::WideGroupName(sid);
  if (group.empty()) return {};
  return Error{"it is " + std::string(group) +
               ", a group that reaches well beyond one account; name the one account that runs "
               "the deliveries"};
}

bool IsWindowsDeviceName(std::string_view path) {
  if (path.substr(0, 4) == "\\\\.\\" || path.substr(0, 4) == "//./") return true;
  const std::size_t slash = path.find_last_of("\\/:");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  const std::string upper = [&] {
    std::string out(name);
    for (char& c : out) c = ascii::Upper(c);
    return out;
  }();
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$") {
    return true;
  }
  // COM1 to COM9 and LPT1 to LPT9, also with the superscript digits ¹ ² ³.
  const std::string_view port = std::string_view(upper).substr(0, 3);
  if (port != "COM" && port != "LPT") return false;
  const std::string_view digit = std::string_view(upper).substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace ostrelay::keyfile
