#include <gtest/gtest.h>

#include "base/quote.h"
#include "base/utf8.h"

namespace ostrelay {
namespace {

TEST(Quote, EscapesWhatCannotBePrinted) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"", R"("")"},
      {"yes", R"("yes")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Utf8, DecodesStrictly) {
  const struct {
    std::string_view in;
    char32_t value;
    std::size_t size;
  } cases[] = {
      {"A", 'A', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xc0\x80", 0xFFFD, 1},          // overlong
      {"\xed\xa0\x80", 0xFFFD, 1},      // surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xe2\x82", 0xFFFD, 1},          // cut short
      {"\x80", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    const utf8::Rune r = utf8::Decode(c.in, 0);
    EXPECT_EQ(r.value, c.value) << c.in;
    EXPECT_EQ(r.size, c.size) << c.in;
  }
  std::string out;
  utf8::Append(out, 0xD800);
  utf8::Append(out, 0x1F600);
  EXPECT_EQ(out, "\xef\xbf\xbd\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace ostrelay
