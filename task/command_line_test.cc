/*
 * Quoting is checked in two ways: single arguments against exact texts, and whole lines by feeding
 * them to platform::SplitCommandLine. The exact texts pin the form, so a different but equally
 * valid way of quoting fails there while the round trip still passes. The round trip in turn
 * catches an error in how the arguments are put together that a table of single arguments can't
 * show.
 */
#include "task/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cmdline.h"

namespace ostrelay::task {
namespace {

TEST(QuoteArgument, WritesWhatTheRunTimeReadsBack) {
  // In the backslash rows, a\"b has one backslash before the double quote, so 2*1+1 = 3 are
  // written, and a\\"b gives 2*2+1 = 5. At the end of a quoted text they are only doubled.
  const struct {
    std::string arg;
    std::string want;
  } cases[] = {
      // Plain texts stay as they are, whatever else they hold.
      {"-input", "-input"},
      {R"(C:\dir\file.bin)", R"(C:\dir\file.bin)"},
      {R"(\\host\share\)", R"(\\host\share\)"},
      {"50%", "50%"},
      {"%PATH%", "%PATH%"},
      {"a^b&c|d<e>f", "a^b&c|d<e>f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      // Empty, blanks and tabs: quoted.
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {" ", R"(" ")"},
      // Double quotes, and backslashes before them or at the end.
      {R"(")", R"("\"")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {R"(a\b c)", R"("a\b c")"},
      {R"("")", R"("\"\"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteArgument(c.arg), c.want) << c.arg;
}

// Whatever the texts, the project's own splitter gives them back exactly.
TEST(JoinCommandLine, RoundTripsThroughTheSplitter) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"", "", ""},
      {"-input", R"(D:\Exports\site data.bin)", "-metadata", R"(D:\Exports\meta.json)"},
      {"-key", R"(k%3"y^&| <>)", "-verify"},
      {R"(\)", R"(\\)", R"(\")", R"(\\")", R"("\)", R"(" \ ")", R"(a\\\"b\\)"},
      {"\t", " \t ", "a\t\"b\"\t", "tab\tend\t"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\xf0\x9f\x93\xa6", "%TEMP%\\x"},
      {R"(C:\Program Files\)", R"(""quoted"")", R"(-flag="a b")"},
  };
  const std::string program = R"(C:\Program Files\ostrelay\ostrelay.exe)";
  for (const auto& args : cases) {
    // The splitter returns the program as its first element, so even the row without arguments
    // expects a list of one.
    std::vector<std::string> want = {program};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(platform::SplitCommandLine(JoinCommandLine(program, args)), want)
        << JoinCommandLine(program, args);
  }
}

TEST(JoinCommandLine, QuotesTheProgram) {
  const std::vector<std::string> args = {"a b", "c"};
  // The backslashes in the program are copied without doubling, and c stays bare because it holds
  // nothing that needs quotes.
  EXPECT_EQ(JoinCommandLine(R"(C:\x y\ostrelay.exe)", args), R"("C:\x y\ostrelay.exe" "a b" c)");
}

}  // namespace
}  // namespace ostrelay::task
