// Hand-written: the splitting rules are those of the Microsoft C run-time
// (the universal CRT), which no portable library reproduces.
//
// The program argument runs to the first blank or tab outside double quotes;
// double quotes in it switch quoting on and off and are removed, and
// backslashes in it are literal. Each later argument:
//  - blanks and tabs outside double quotes separate arguments;
//  - a double quote switches quoting on or off and is removed, except that
//    inside quotes a doubled double quote gives one literal double quote and
//    quoting goes on;
//  - 2n backslashes before a double quote give n backslashes, and the double
//    quote acts as above; 2n+1 give n backslashes and a literal double quote;
//  - other backslashes are literal.
// The line ends at its first NUL byte, as the run-time reads it. Only ASCII
// bytes are special, so UTF-8 sequences pass through whole.
#include "platform/cmdline.h"

#include <utility>

#include "base/ascii.h"

namespace ostrelay::platform {

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  const std::string_view line = command_line.substr(0, command_line.find('\0'));
  std::vector<std::string> args;
  if (line.empty()) return args;

  const std::size_t n = line.size();
  std::size_t p = 0;
  bool quoted = false;

  std::string program;
  for (; p < n && (quoted || !ascii::IsBlank(line[p])); ++p) {
    if (line[p] == '"') {
      quoted = !quoted;
    } else {
      program.push_back(line[p]);
    }
  }
  args.push_back(std::move(program));

  quoted = false;
  for (;;) {
    while (p < n && ascii::IsBlank(line[p])) ++p;
    if (p == n) break;
    std::string arg;
    while (p < n && (quoted || !ascii::IsBlank(line[p]))) {
      std::size_t backslashes = 0;
      for (; p < n && line[p] == '\\'; ++p) ++backslashes;
      if (p < n && line[p] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
        } else if (quoted && p + 1 < n && line[p + 1] == '"') {
          arg.push_back('"');
          ++p;
        } else {
          quoted = !quoted;
        }
        ++p;
      } else {
        arg.append(backslashes, '\\');
        if (p < n && (quoted || !ascii::IsBlank(line[p]))) arg.push_back(line[p++]);
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace ostrelay::platform
