#include "platform/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrelay::platform {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheRunTimeRules) {
  const struct {
    std::string_view line;
    Args want;
  } cases[] = {
      // An empty line gives nothing; the line ends at a NUL.
      {"", {}},
      {std::string_view("\0p a", 4), {}},
      {std::string_view("p a\0b c", 7), {"p", "a"}},

      // Blanks and tabs separate, in runs, before and after.
      {"p", {"p"}},
      {"p a b", {"p", "a", "b"}},
      {"p \t a\t\tb  \t", {"p", "a", "b"}},
      {" a b", {"", "a", "b"}},

      // The program argument: quotes toggle and go, backslashes are literal.
      {R"("C:\Program Files\ostrelay.exe" -input a)",
       {R"(C:\Program Files\ostrelay.exe)", "-input", "a"}},
      {R"(C:\x\ostrelay.exe -h)", {R"(C:\x\ostrelay.exe)", "-h"}},
      {R"(a\"b c\" d)", {R"(a\b c\)", "d"}},
      {R"("a""b" c)", {"ab", "c"}},
      {R"(a"b c"d e)", {"ab cd", "e"}},
      {R"("a b)", {"a b"}},
      {R"("" a)", {"", "a"}},

      // Quotes group and are removed.
      {R"(p "a b" c)", {"p", "a b", "c"}},
      {R"(p a"b c"d)", {"p", "ab cd"}},
      {R"(p "")", {"p", ""}},
      {R"(p "" "")", {"p", "", ""}},
      {R"(p ")", {"p", ""}},
      {R"(p "a b)", {"p", "a b"}},
      {"p\t\"a\tb\"\tc", {"p", "a\tb", "c"}},
      {R"(p a""b)", {"p", "ab"}},

      // A doubled quote inside quotes is a literal quote and quoting goes on.
      {R"(p "a""b")", {"p", R"(a"b)"}},
      {R"(p "a"" b" c)", {"p", R"(a" b)", "c"}},
      {R"(p """a b""")", {"p", R"("a b")"}},
      {R"(p """")", {"p", R"(")"}},

      // Backslashes.
      {R"(p a\b a\\b a\\\b)", {"p", R"(a\b)", R"(a\\b)", R"(a\\\b)"}},
      {R"(p a\ b a\\)", {"p", R"(a\)", "b", R"(a\\)"}},
      {R"(p a\"b)", {"p", R"(a"b)"}},
      {R"(p a\\"b c")", {"p", R"(a\b c)"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p a\\\\"b c")", {"p", R"(a\\b c)"}},
      {R"(p "C:\dir\\" x)", {"p", R"(C:\dir\)", "x"}},
      {R"(p "C:\dir\" x)", {"p", R"(C:\dir" x)"}},
      {R"(p \\host\share)", {"p", R"(\\host\share)"}},

      // UTF-8 passes through whole.
      {"p \"caf\xc3\xa9 \xe2\x82\xac\" \xc3\xa9", {"p", "caf\xc3\xa9 \xe2\x82\xac", "\xc3\xa9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace ostrelay::platform
