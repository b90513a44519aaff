// Windows command-line splitter. Each input is used twice:
//  - as a command line: no argument holds a NUL or comes from past the first
//    NUL; there are arguments exactly when the line before its first NUL is
//    not empty; the program argument holds no double quote; the arguments
//    hold no more bytes than the line; and quoting them again as the task
//    launcher does and splitting that gives them back;
//  - split at NUL bytes into a program name and arguments, quoted by that
//    convention into a line: splitting the line gives them back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "platform/cmdline.h"
#include "task/command_line.h"

namespace {

// The launcher's quoting of one argument after the program argument.
using ostrelay::task::QuoteArgument;

// The program argument cannot hold a double quote; it is quoted whole when
// it is empty or holds a blank or tab.
std::string QuoteProgram(std::string_view program) {
  if (!program.empty() && program.find_first_of(" \t") == std::string_view::npos) {
    return std::string(program);
  }
  return "\"" + std::string(program) + "\"";
}

std::string Join(const std::vector<std::string>& args) {
  std::string line = QuoteProgram(args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) line += " " + QuoteArgument(args[i]);
  return line;
}

std::string Show(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "[" + a + "]";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view line = input.substr(0, input.find('\0'));

  const std::vector<std::string> args = ostrelay::platform::SplitCommandLine(input);
  FUZZ_CHECK(args.empty() == line.empty(), Show(args));
  std::size_t total = 0;
  for (const std::string& a : args) {
    FUZZ_CHECK(a.find('\0') == std::string::npos, Show(args));
    total += a.size();
  }
  FUZZ_CHECK(total <= line.size(), Show(args));
  if (!args.empty()) {
    FUZZ_CHECK(args[0].find('"') == std::string::npos, args[0]);
    const std::vector<std::string> again = ostrelay::platform::SplitCommandLine(Join(args));
    FUZZ_CHECK(again == args, Show(args) + " came back as " + Show(again));
  }

  std::vector<std::string> wanted = ostrelay_fuzz::SplitAtNul(input);
  std::erase(wanted[0], '"');
  const std::string joined = Join(wanted);
  const std::vector<std::string> split = ostrelay::platform::SplitCommandLine(joined);
  FUZZ_CHECK(split == wanted, joined + "\n  gave " + Show(split) + "\n  for " + Show(wanted));
  return 0;
}
