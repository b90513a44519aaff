#include "task/command_line.h"

namespace ostrelay::task {

std::string QuoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n+1 backslashes give n backslashes and a literal double quote.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');  // literal: no double quote follows
    }
    out.push_back(c);
    backslashes = 0;
  }
  // Before the closing quote, 2n backslashes give n.
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

std::string JoinCommandLine(std::string_view program, std::span<const std::string> args) {
  std::string line = "\"";
  line.append(program).append("\"");
  for (const std::string& arg : args) line.append(" ").append(QuoteArgument(arg));
  return line;
}

}  // namespace ostrelay::task
