// The command-line options: -input, -metadata, -key and -verify, parsed by
// the command's own rules and described by its usage text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrelay::options {

struct Options {
  std::string input;
  std::string metadata;
  std::string key;
  bool verify = false;
  // Whether -key was on the command line at all, even with an empty value:
  // only without it is the key read from a file.
  bool key_given = false;
};

struct ParseResult {
  Options options;
  // When set, the text to write to standard error (a message and the usage
  // text, or the usage text alone for -h and -help); the process then ends
  // with exit_status.
  std::optional<std::string> exit_text;
  int exit_status = 2;  // 1 when memory ran out: the command line was not at fault
};

// Parses the arguments after the program argument. Memory exhaustion gives
// the exit text "out of memory" and a line feed, without the usage text, and
// exit status 1.
ParseResult Parse(std::string_view program, std::span<const std::string> args);

// The usage text, "Usage of PROGRAM:" and one pair of lines per option
// ("out of memory" and a line feed when memory is exhausted).
std::string Usage(std::string_view program);

}  // namespace ostrelay::options
