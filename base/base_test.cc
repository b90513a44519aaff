#include <gtest/gtest.h>

#include "base/ascii.h"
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

TEST(Ascii, ClassifiesAndConvertsBytes) {
  // Bytes just outside each range, and bytes from 0x80 up, belong to none.
  const struct {
    char c;
    bool letter, blank;
    int hex;
    char lower, upper;
  } cases[] = {
      {'a', true, false, 10, 'a', 'A'},           {'z', true, false, -1, 'z', 'Z'},
      {'A', true, false, 10, 'a', 'A'},           {'Z', true, false, -1, 'z', 'Z'},
      {'f', true, false, 15, 'f', 'F'},           {'F', true, false, 15, 'f', 'F'},
      {'g', true, false, -1, 'g', 'G'},           {'G', true, false, -1, 'g', 'G'},
      {'0', false, false, 0, '0', '0'},           {'9', false, false, 9, '9', '9'},
      {'@', false, false, -1, '@', '@'},          {'[', false, false, -1, '[', '['},
      {'`', false, false, -1, '`', '`'},          {'{', false, false, -1, '{', '{'},
      {'/', false, false, -1, '/', '/'},          {':', false, false, -1, ':', ':'},
      {' ', false, true, -1, ' ', ' '},           {'\t', false, true, -1, '\t', '\t'},
      {'\n', false, false, -1, '\n', '\n'},       {'\f', false, false, -1, '\f', '\f'},
      {'\xc1', false, false, -1, '\xc1', '\xc1'}, {'\xe1', false, false, -1, '\xe1', '\xe1'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "byte " << static_cast<int>(static_cast<unsigned char>(c.c)));
    EXPECT_EQ(ascii::IsLetter(c.c), c.letter);
    EXPECT_EQ(ascii::IsBlank(c.c), c.blank);
    EXPECT_EQ(ascii::HexValue(c.c), c.hex);
    EXPECT_EQ(ascii::IsHexDigit(c.c), c.hex >= 0);
    EXPECT_EQ(ascii::Lower(c.c), c.lower);
    EXPECT_EQ(ascii::Upper(c.c), c.upper);
    if (c.hex >= 0) {
      EXPECT_EQ(ascii::kHexUpper[c.hex], ascii::Upper(c.c));
      EXPECT_EQ(ascii::kHexLower[c.hex], ascii::Lower(c.c));
    }
  }
}

TEST(Ascii, TextHelpers) {
  const struct {
    std::string_view a, b;
    bool fold;
  } folds[] = {
      {"", "", true},
      {"Content-Type", "content-TYPE", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"\xc3\xa9", "\xc3\x89", false},  // no case beyond ASCII
      {"@", "`", false},
      {"[", "{", false},
  };
  for (const auto& f : folds) EXPECT_EQ(ascii::EqualFold(f.a, f.b), f.fold) << f.a << " " << f.b;
  EXPECT_EQ(ascii::Lower(std::string_view("MiXeD-1\xc3\x89")), "mixed-1\xc3\x89");

  const struct {
    std::string_view in, want;
  } trims[] = {
      {"", ""}, {" \t ", ""}, {" a b\t", "a b"}, {"\na\r", "\na\r"}, {"\fa\f", "\fa\f"},
  };
  for (const auto& t : trims) EXPECT_EQ(ascii::TrimBlanks(t.in), t.want);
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

// The stall bound's cause names its duration this way ("no data sent or
// received for 2m0s").
TEST(DurationText, ReadsAsCommonlyWritten) {
  const struct {
    long long seconds;
    const char* text;
  } cases[] = {{1, "1s"}, {59, "59s"}, {60, "1m0s"}, {120, "2m0s"}, {3599, "59m59s"},
               {3600, "1h0m0s"}, {3661, "1h1m1s"}, {90061, "25h1m1s"}};
  for (const auto& c : cases) EXPECT_EQ(DurationText(std::chrono::seconds(c.seconds)), c.text);
}

}  // namespace
}  // namespace ostrelay
