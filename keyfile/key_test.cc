/*
 * Runs TidyKey and DecodeKey over tables of inputs, with one helper comparing either the key and
 * its blanks flag or the exact refusal text. TidyKey is given decoded text, while DecodeKey is
 * given raw bytes, so its table also covers byte-order marks and the conversion that comes before
 * the same key rule. The word SECRET in the inputs lets the helper notice a refusal that repeats
 * key bytes.
 */
#include "keyfile/key.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrelay::keyfile {
namespace {

using namespace std::string_literals;

// Each case: the text, and the key with whether blanks were dropped, or the
// refusal.
struct Case {
  std::string what;
  std::string input;
  std::string key;  // "" when refused
  bool blanks = false;
  std::string refusal = "";
};

// An empty c.key selects the refusal branch; that is unambiguous because TidyKey never accepts an
// empty key. A failed ASSERT leaves only this helper, so the caller's loop still runs the
// remaining cases.
void Expect(const Case& c, const Result<Key>& got) {
  SCOPED_TRACE(c.what);
  if (c.key.empty()) {
    // The streamed text is evaluated only when the assertion fails, that is, when there is a value
    // to print.
    ASSERT_FALSE(got.ok()) << got.value().text;
    EXPECT_EQ(got.error().text, c.refusal);
    // The refusal never repeats the key's bytes.
    EXPECT_EQ(got.error().text.find("SECRET"), std::string::npos);
    return;
  }
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got.value().text, c.key);
  EXPECT_EQ(got.value().blanks_dropped, c.blanks);
}

// Exactly the limit, 65536 bytes. With a line feed added it still passes, as TidyKey measures
// after trimming; with one more 'k' it does not.
const std::string kLong(kMaxKeySize, 'k');

TEST(TidyKeyTest, OneLineThatARequestCanCarry) {
  // Only one line end is removed, so the second line feed of "SECRET\n\n" stays inside the text
  // and counts as another line. The s suffix on the NUL case keeps the bytes after the NUL, which
  // a plain literal would lose.
  const Case cases[] = {
      {"plain", "SECRET", "SECRET"},
      {"a line feed", "SECRET\n", "SECRET"},
      {"CR LF", "SECRET\r\n", "SECRET"},
      {"blanks around", " \tSECRET \n", "SECRET", true},
      {"blanks after the line end are blanks too", "SECRET\t", "SECRET", true},
      {"a tab and bytes above 0x7F inside", "SE\tCR\xC3\xA9T", "SE\tCR\xC3\xA9T"},
      {"the longest key", kLong + "\n", kLong},
      {"empty", "", "", false, "it holds no key"},
      {"a line end alone", "\r\n", "", false, "it holds no key"},
      {"blanks alone", " \t \n", "", false, "it holds no key"},
      {"too long", kLong + "k", "", false, "the key is longer than 65536 bytes"},
      {"two lines", "SECRET\nTAIL\n", "", false, "it holds more than one line"},
      {"an empty second line", "SECRET\n\n", "", false, "it holds more than one line"},
      {"a carriage return alone at the end", "SECRET\r", "", false,
       "it holds a carriage return, which no request can carry"},
      {"a NUL", "SECRET\0TAIL"s, "", false,
       "it holds a NUL byte (UTF-16 text without a byte-order mark?), which no request can "
       "carry"},
      {"an escape", "SECRET\x1b[0m", "", false,
       "it holds the control character 0x1B, which no request can carry"},
      {"DEL", "SECRET\x7f", "", false,
       "it holds the control character 0x7F, which no request can carry"},
  };
  for (const Case& c : cases) Expect(c, TidyKey(c.input));
}

// UTF-16 of ASCII text, with the byte-order mark first.
std::string Utf16(const std::string& text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  // 'S' becomes 00 53 in big endian and 53 00 in little endian; the zero high byte is right for
  // ASCII only.
  for (char c : text) out += big_endian ? "\0"s + c : std::string(1, c) + '\0';
  return out;
}

TEST(DecodeKeyTest, TheEncodingsEditorsSave) {
  // The surrogate bytes 3D D8 00 DE are the units D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600, in UTF-8 F0 9F 98 80. Literals are split before "A" because A is a hex digit and
  // would extend the escape. The oversized input is all blanks, so its refusal shows that the size
  // is checked before trimming.
  const Case cases[] = {
      {"UTF-8", "SECRET\r\n", "SECRET"},
      {"UTF-8 with its mark", "\xEF\xBB\xBFSECRET\n", "SECRET"},
      {"UTF-8 beyond ASCII",
       "SECR\xE2\x82\xAC"
       "T",
       "SECR\xE2\x82\xAC"
       "T"},
      {"UTF-16 LE", Utf16("SECRET\r\n", false), "SECRET"},
      {"UTF-16 BE", Utf16(" SECRET ", true), "SECRET", true},
      {"UTF-16 LE, a pair of surrogates",
       "\xFF\xFE"
       "A\0\x3D\xD8\x00\xDE"s,
       "A\xF0\x9F\x98\x80"},
      {"UTF-16 LE, two lines", Utf16("SECRET\r\nTAIL\r\n", false), "", false,
       "it holds more than one line"},
      {"UTF-16 without a mark", "S\0E\0C\0R\0E\0T\0"s, "", false,
       "it holds a NUL byte (UTF-16 text without a byte-order mark?), which no request can "
       "carry"},
      {"UTF-16 of an odd length", Utf16("SECRET", false) + "x", "", false,
       "it is not valid UTF-16 text"},
      {"UTF-16, an unpaired surrogate",
       "\xFF\xFE"
       "A\0\x3D\xD8"s,
       "", false, "it is not valid UTF-16 text"},
      {"UTF-16, a low surrogate first",
       "\xFF\xFE\x00\xDE"
       "A\0"s,
       "", false, "it is not valid UTF-16 text"},
      {"Windows-1252", "SECRET\xA3", "", false,
       "it is neither UTF-8 text nor UTF-16 text with a byte-order mark"},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", "", false, "it holds no key"},
      {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBFSECRET", "\xEF\xBB\xBFSECRET"},
      {"the longest key in UTF-16", Utf16(kLong, true), kLong},
      {"too large a file", std::string(kMaxKeySourceSize + 1, ' '), "", false,
       "it is larger than 262144 bytes"},
  };
  for (const Case& c : cases) Expect(c, DecodeKey(c.input));
  EXPECT_EQ(DecodeKeySource("\xEF\xBB\xBF SECRET\n").value(), "SECRET");
  // No bytes at all pass the UTF-8 check, so this refusal comes from TidyKey.
  EXPECT_EQ(DecodeKeySource("").error().text, "it holds no key");
}

}  // namespace
}  // namespace ostrelay::keyfile
