/*
 * Checks the text, byte, error and failure-class helpers, mostly with tables: a row holds an input
 * and the result expected for it, and a loop runs the helper over the rows. The expected values
 * are written out here, not taken from the code under test, so a changed name, range or status has
 * to be changed in both places. The tests share no state and can run in any order. Calls that end
 * the process are tried in a child process, so the run itself goes on.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/cause.h"
#include "base/error.h"
#include "base/out_of_memory.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace ostrelay {
namespace {

// The rows cover each way a character can leave Quote: as itself, after a backslash, by a letter
// escape, or in hex. The control byte row gives its length, 3, because its first byte is NUL and
// would end a plain C string. In "\xff\xc3" the first byte can start no character and the second
// lacks its continuation byte, so each is escaped alone; "\xc2\x85" is valid UTF-8 for a C1
// control and so is shown by its code point.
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

// 0xC1 and 0xE1 are 'A' and 'a' with the top bit set, so a helper that dropped that bit would take
// them for letters. Where char is signed, bytes from 0x80 up are negative, which is why IsControl
// needs its lower bound as well as its upper one.
TEST(Ascii, ClassifiesAndConvertsBytes) {
  // Bytes just outside each range, and bytes from 0x80 up, belong to none.
  // Columns: letter, digit, control, blank, space (white space), hex value.
  const struct {
    char c;
    bool letter, digit, control, blank, space;
    int hex;
    char lower, upper;
  } cases[] = {
      {'a', 1, 0, 0, 0, 0, 10, 'a', 'A'},          {'z', 1, 0, 0, 0, 0, -1, 'z', 'Z'},
      {'A', 1, 0, 0, 0, 0, 10, 'a', 'A'},          {'Z', 1, 0, 0, 0, 0, -1, 'z', 'Z'},
      {'f', 1, 0, 0, 0, 0, 15, 'f', 'F'},          {'F', 1, 0, 0, 0, 0, 15, 'f', 'F'},
      {'g', 1, 0, 0, 0, 0, -1, 'g', 'G'},          {'G', 1, 0, 0, 0, 0, -1, 'g', 'G'},
      {'0', 0, 1, 0, 0, 0, 0, '0', '0'},           {'9', 0, 1, 0, 0, 0, 9, '9', '9'},
      {'@', 0, 0, 0, 0, 0, -1, '@', '@'},          {'[', 0, 0, 0, 0, 0, -1, '[', '['},
      {'`', 0, 0, 0, 0, 0, -1, '`', '`'},          {'{', 0, 0, 0, 0, 0, -1, '{', '{'},
      {'/', 0, 0, 0, 0, 0, -1, '/', '/'},          {':', 0, 0, 0, 0, 0, -1, ':', ':'},
      {' ', 0, 0, 0, 1, 1, -1, ' ', ' '},          {'\t', 0, 0, 1, 1, 1, -1, '\t', '\t'},
      {'\n', 0, 0, 1, 0, 1, -1, '\n', '\n'},       {'\f', 0, 0, 1, 0, 1, -1, '\f', '\f'},
      {'\r', 0, 0, 1, 0, 1, -1, '\r', '\r'},       {'\v', 0, 0, 1, 0, 1, -1, '\v', '\v'},
      {'\0', 0, 0, 1, 0, 0, -1, '\0', '\0'},       {'\x1f', 0, 0, 1, 0, 0, -1, '\x1f', '\x1f'},
      {'\x7f', 0, 0, 1, 0, 0, -1, '\x7f', '\x7f'}, {'~', 0, 0, 0, 0, 0, -1, '~', '~'},
      {'\x80', 0, 0, 0, 0, 0, -1, '\x80', '\x80'}, {'\x85', 0, 0, 0, 0, 0, -1, '\x85', '\x85'},
      {'\xa0', 0, 0, 0, 0, 0, -1, '\xa0', '\xa0'}, {'\xff', 0, 0, 0, 0, 0, -1, '\xff', '\xff'},
      {'\xc1', 0, 0, 0, 0, 0, -1, '\xc1', '\xc1'}, {'\xe1', 0, 0, 0, 0, 0, -1, '\xe1', '\xe1'},
  };
  for (const auto& c : cases) {
    // The cast through unsigned char makes byte 0xFF print as 255 and not as -1 where char is
    // signed; the second cast prints a number and not a character.
    SCOPED_TRACE(testing::Message()
                 << "byte " << static_cast<int>(static_cast<unsigned char>(c.c)));
    EXPECT_EQ(ascii::IsLetter(c.c), c.letter);
    EXPECT_EQ(ascii::IsDigit(c.c), c.digit);
    EXPECT_EQ(ascii::IsAlnum(c.c), c.letter || c.digit);
    EXPECT_EQ(ascii::IsControl(c.c), c.control);
    EXPECT_EQ(ascii::IsBlank(c.c), c.blank);
    EXPECT_EQ(ascii::IsSpace(c.c), c.space);
    EXPECT_EQ(ascii::HexValue(c.c), c.hex);
    EXPECT_EQ(ascii::IsHexDigit(c.c), c.hex >= 0);
    EXPECT_EQ(ascii::Lower(c.c), c.lower);
    EXPECT_EQ(ascii::Upper(c.c), c.upper);
    // Only hex digits may index the digit strings, since the others have -1 here. For 'f' the
    // value is 15, and entry 15 is 'F' in one string and 'f' in the other.
    if (c.hex >= 0) {
      EXPECT_EQ(ascii::kHexUpper[c.hex], ascii::Upper(c.c));
      EXPECT_EQ(ascii::kHexLower[c.hex], ascii::Lower(c.c));
    }
  }
}

// '@' and '`' differ by 0x20, just as 'A' and 'a' do, and so do '[' and '{'. These pairs fail if
// letter case is folded by setting that bit without first checking for a letter.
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
  // The two bytes after the 1 are a capital E with an acute accent in UTF-8; they must come
  // through unchanged, as only A to Z are lowered.
  EXPECT_EQ(ascii::Lower(std::string_view("MiXeD-1\xc3\x89")), "mixed-1\xc3\x89");

  // Trimming stops at the first byte from each end that is not in the set: in " \v\r\n a \t\n"
  // TrimBlanks removes just the leading space, because the line feed at the end shields the tab
  // before it. The last row is split into adjacent literals because a hex escape takes in every
  // hex digit after it, so "\xa0a" would be read as one escape.
  const struct {
    std::string_view in, blanks, space;  // trimmed of blanks, of white space
  } trims[] = {
      {"", "", ""},
      {" \t ", "", ""},
      {" a b\t", "a b", "a b"},
      {"\na\r", "\na\r", "a"},
      {"\fa\f", "\fa\f", "a"},
      {" \v\r\n a \t\n", "\v\r\n a \t\n", "a"},
      {"\xa0"
       "a\x85",
       "\xa0"
       "a\x85",
       "\xa0"
       "a\x85"},
  };
  for (const auto& t : trims) {
    EXPECT_EQ(ascii::TrimBlanks(t.in), t.blanks) << Quote(t.in);
    EXPECT_EQ(ascii::TrimSpace(t.in), t.space) << Quote(t.in);
  }
}

// Valid rows cover each length from one to four bytes; E2 82 AC gives 0x2000 + 0x80 + 0x2C =
// 0x20AC. Invalid rows expect a size of 1 however long the bad sequence is, so that a caller steps
// over one byte and tries again at the next.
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
  // A surrogate has no UTF-8 form, so the first three bytes expected are those of U+FFFD.
  utf8::Append(out, 0xD800);
  utf8::Append(out, 0x1F600);
  EXPECT_EQ(out, "\xef\xbf\xbd\xf0\x9f\x98\x80");
}

// The stall bound's cause names its duration this way ("no data sent or
// received for 2m0s").
TEST(DurationText, ReadsAsCommonlyWritten) {
  // The rows sit on both sides of 60 and 3600, where a new unit appears. Hours are the largest
  // unit and do not roll over into days: 90061 is 25 * 3600 + 61, hence 25h1m1s.
  const struct {
    long long seconds;
    const char* text;
  } cases[] = {{1, "1s"},        {59, "59s"},      {60, "1m0s"},     {120, "2m0s"},
               {3599, "59m59s"}, {3600, "1h0m0s"}, {3661, "1h1m1s"}, {90061, "25h1m1s"}};
  for (const auto& c : cases) EXPECT_EQ(DurationText(std::chrono::seconds(c.seconds)), c.text);
}

TEST(Status, HoldsSuccessOrError) {
  const Status ok;
  EXPECT_TRUE(ok.ok());
  // Status and Result convert implicitly from an Error, and Result from its value, which lets a
  // step write a plain return of either.
  const Status failed = Error{"broken"};
  // ASSERT and not EXPECT: error() on a success would abort the whole test program, so the test
  // has to stop here if the check fails.
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "broken");

  Result<std::string> value = std::string("v");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), "v");
  EXPECT_EQ(value->size(), 1u);
  const Result<std::string> error = Error{"no value"};
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().text, "no value");
}

TEST(Error, KeepsItsClassWhenACallerAddsWords) {
  EXPECT_EQ(Error{"x"}.cause, Cause::kOther);  // a class not named is a final one
  const Error inner{"Recv failure: Connection reset by peer", Cause::kConnectionLost};
  // Were the class not copied along with the text, the new error would fall back to kOther, and a
  // lost connection would no longer count as worth another try.
  const Error outer = Prefixed("Error uploading to VQT: ", inner);
  EXPECT_EQ(outer.text, "Error uploading to VQT: Recv failure: Connection reset by peer");
  EXPECT_EQ(outer.cause, Cause::kConnectionLost);
}

// Every class: the name the launcher reads, and whether it tries again.
TEST(Cause, NamesAndDecisions) {
  const struct {
    Cause cause;
    const char* name;
    bool transient;
  } cases[] = {
      {Cause::kNone, "none", false},
      {Cause::kResolve, "resolve", true},
      {Cause::kConnect, "connect", true},
      {Cause::kTimeout, "timeout", true},
      {Cause::kConnectionLost, "connection-lost", true},
      {Cause::kTls, "tls", false},
      {Cause::kServiceBusy, "service-busy", true},
      {Cause::kServiceRefused, "service-refused", false},
      {Cause::kLocal, "local", false},
      {Cause::kUsage, "usage", false},
      {Cause::kOther, "other", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CauseName(c.cause), c.name);
    EXPECT_EQ(IsTransient(c.cause), c.transient) << c.name;
    // A name must read back bare and with each of the three line ends, so that what CauseName
    // writes always returns to the same class.
    for (const std::string& written : {std::string(c.name), std::string(c.name) + "\n",
                                       std::string(c.name) + "\r\n", std::string(c.name) + "\r"}) {
      EXPECT_EQ(ParseCause(written), c.cause) << written;
    }
  }
}

// One line end at most is removed, so "resolve\n\n" still holds a line feed when it is compared.
// The last text has an explicit length of 4 to keep its NUL, which must count as part of the text
// and spoil the match.
TEST(Cause, ParsesNothingButAName) {
  const std::string_view texts[] = {"",           "\n",           "Resolve",
                                    " resolve",   "resolve ",     "resolve\n\n",
                                    "resolve\nx", "service_busy", "transient",
                                    "1",          "\nresolve",    std::string_view("tls\0", 4)};
  for (std::string_view text : texts) EXPECT_EQ(ParseCause(text), std::nullopt) << text;
}

TEST(Cause, StatusesThatMayPass) {
  for (int status : {408, 429, 500, 502, 503, 504}) {
    EXPECT_EQ(StatusCause(status), Cause::kServiceBusy) << status;
  }
  // 501, 505 and 599 show that the 5xx range is not busy as a whole, and 5030 that the number is
  // compared in full. 200 and 201 are refused as well: the function is asked about a status that a
  // step did not accept.
  for (int status : {0, 200, 201, 301, 400, 401, 403, 404, 405, 407, 409, 501, 505, 599, 5030}) {
    EXPECT_EQ(StatusCause(status), Cause::kServiceRefused) << status;
  }
}

// Asking for the wrong side is a fault in the caller: the process ends with
// a line that names the call, whichever type was misused. (Death tests need
// a second process; they run on the POSIX build.)
#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
TEST(StatusDeathTest, MisuseAbortsWithTheCallNamed) {
  // EXPECT_DEATH matches standard error against a regular expression, hence the escaped
  // parentheses.
  const Status ok;
  EXPECT_DEATH((void)ok.error(), "ostrelay: Status::error\\(\\) called on a success");
  const Result<int> value = 1;
  EXPECT_DEATH((void)value.error(), "ostrelay: Result::error\\(\\) called on a value");
  const Result<int> error = Error{"e"};
  EXPECT_DEATH((void)error.value(), "ostrelay: Result::value\\(\\) called on an error");
  Result<std::string> temporary = Error{"e"};
  // The call on an rvalue and the arrow below take different overloads, but both end in the same
  // check and so give the message of value().
  EXPECT_DEATH((void)std::move(temporary).value(), "Result::value\\(\\) called on an error");
  Result<std::string> pointer = Error{"e"};
  EXPECT_DEATH((void)pointer->size(), "Result::value\\(\\) called on an error");
}
#endif

TEST(CatchOutOfMemory, TurnsAllocationFailuresIntoTheError) {
  // The two branches meet in std::string, so the text is returned as a copy that outlives the
  // temporary Result.
  const auto text = [](const Result<int>& r) { return r.ok() ? "value" : r.error().text; };
  EXPECT_EQ(text(CatchOutOfMemory([]() -> Result<int> { return 7; })), "value");
  EXPECT_EQ(text(CatchOutOfMemory([]() -> Result<int> { return Error{"own"}; })), "own");
  EXPECT_EQ(text(CatchOutOfMemory([]() -> Result<int> { throw std::bad_alloc(); })),
            "out of memory");
  // A size past what a string or vector can hold.
  EXPECT_EQ(
      text(CatchOutOfMemory([]() -> Result<int> { throw std::length_error("basic_string"); })),
      "out of memory");
  // std::bad_array_new_length derives from std::bad_alloc and is caught as one. std::out_of_range,
  // below, shares only the base std::logic_error with std::length_error, so widening the catch to
  // that base would swallow it.
  const Status status = CatchOutOfMemory([]() -> Status { throw std::bad_array_new_length(); });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "out of memory");
  // Only allocation failures: anything else goes on up.
  EXPECT_THROW((void)CatchOutOfMemory([]() -> Status { throw std::out_of_range("x"); }),
               std::out_of_range);
}

TEST(CatchOutOfMemory, GivesTheFallbackOnlyOnExhaustion) {
  std::vector<std::string> calls;
  // Recording each call shows both that the fallback is left alone on success and that it runs
  // exactly once on exhaustion.
  const auto fallback = [&] {
    calls.push_back("fallback");
    return -1;
  };
  EXPECT_EQ(CatchOutOfMemory([] { return 1; }, fallback), 1);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(CatchOutOfMemory([]() -> int { throw std::bad_alloc(); }, fallback), -1);
  EXPECT_EQ(calls.size(), 1u);
  // A step that returns nothing.
  bool fell_back = false;
  // The return type is that of the step, here void; returning a void call from a void function is
  // allowed, so one template serves both kinds.
  CatchOutOfMemory([] { throw std::length_error("long"); }, [&] { fell_back = true; });
  EXPECT_TRUE(fell_back);
}

}  // namespace
}  // namespace ostrelay
