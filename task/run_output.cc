/*
 * Cuts a byte stream into lines and keeps the first, the last and the last stamped one. Feed
 * gathers a line in current_ until its line feed, and EndLine then files it. The getters end a
 * pending line in a copy of the object, so that a later Feed can still continue that line.
 */
#include "task/run_output.h"

#include "base/ascii.h"

namespace ostrelay::task {
namespace {

bool IsStamp(std::string_view s) {
  // "YYYY/MM/DD HH:MM:SS "
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (s.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = s[i] >= '0' && s[i] <= '9';
    if (kShape[i] == 'd' ? !digit : s[i] != kShape[i]) return false;
  }
  return true;
}

// text without a tail of an unfinished UTF-8 sequence.
std::string_view WholeCharacters(std::string_view text) {
  // back counts the continuation bytes at the end and lead is the byte before them: a tail of E2
  // 82 gives back 1 and need 3, so both bytes go.
  std::size_t end = text.size();
  std::size_t back = 0;
  while (back < 4 && back < end &&
         (static_cast<unsigned char>(text[end - 1 - back]) & 0xC0) == 0x80) {
    ++back;
  }
  if (back == end) return text;
  const auto lead = static_cast<unsigned char>(text[end - 1 - back]);
  const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (need > back + 1) return text.substr(0, end - 1 - back);
  return text;
}

}  // namespace

std::string_view MessageOf(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (IsStamp(line)) line.remove_prefix(20);
  return line;
}

void RunOutput::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    // current_ never holds more than kLineLimit bytes, so this cannot wrap. Bytes beyond the room
    // are dropped, but the rest of the line is still passed over up to its line feed.
    const std::size_t room = kLineLimit - current_.size();
    if (piece.size() > room) cut_ = true;
    current_.append(piece.substr(0, room));
    if (end == std::string_view::npos) return;
    EndLine();
    bytes.remove_prefix(end + 1);
  }
}

void RunOutput::EndLine() {
  std::string line = std::move(current_);
  current_.clear();
  // In a cut line the last byte kept is not the line's end, so a carriage return there stays.
  if (!line.empty() && line.back() == '\r' && !cut_) line.pop_back();
  if (cut_) line = std::string(WholeCharacters(line)) + "...";
  cut_ = false;
  if (ascii::TrimSpace(line).empty()) return;
  if (first_.empty()) first_ = line;
  if (IsStamp(line)) last_logged_ = line;
  last_ = std::move(line);
}

std::string RunOutput::FirstLine() const {
  if (!first_.empty()) return first_;
  RunOutput rest = *this;
  rest.EndLine();
  return rest.first_;
}

std::string RunOutput::LastLine() const {
  if (current_.empty() || ascii::TrimSpace(current_).empty()) return last_;
  RunOutput rest = *this;
  rest.EndLine();
  return rest.last_;
}

std::string RunOutput::LastLoggedLine() const {
  RunOutput rest = *this;
  if (!current_.empty()) rest.EndLine();
  return rest.last_logged_.empty() ? rest.last_ : rest.last_logged_;
}

}  // namespace ostrelay::task
