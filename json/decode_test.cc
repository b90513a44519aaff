/*
 * Checks DecodeRecord against tables of JSON text, comparing exact error texts, the truncated flag
 * and the decoded field values. DecodeDetails runs one body through a new two-field record and
 * flattens the outcome into a Decoded, while FieldError and ValueError build the type error texts
 * expected for that same record. The first test pairs single bodies with outcomes, and the second
 * cuts whole documents short at each byte. The last two call for other setups: a record whose
 * field names differ only by case, and input nested up to a million levels deep.
 */
#include "json/decode.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace ostrelay::json {
namespace {

using namespace std::string_view_literals;

// One decode flattened for comparison. After a failed decode url and sas may still hold text,
// because fields are written as their values are read, so they mean something only when error is
// empty.
struct Decoded {
  std::string error;  // empty on success
  bool truncated = false;
  std::string url, sas;
};

// Decodes body the way the job reply is decoded.
Decoded DecodeDetails(std::string_view body) {
  Decoded d;
  // The fields point into d, so each call decodes into strings that start empty and no text
  // carries over from an earlier body. The order here also matters to the decoder, which takes the
  // first field that matches under case folding.
  const std::array<TextField, 2> fields{{{"FileUploadUrl", &d.url}, {"Sas", &d.sas}}};
  const DecodeOutcome outcome = DecodeRecord(body, "vqt.UploadDetails", fields);
  // The text is copied only on failure, which keeps an empty error as the mark of success. A type
  // error arrives here just like a syntax error; only the wording tells them apart.
  if (!outcome.status.ok()) d.error = outcome.status.error().text;
  d.truncated = outcome.truncated;
  return d;
}

// Expected text when a field gets a value that is neither a string nor null. The field is given in
// its declared spelling, not the key's: the key fileUPLOADurl with an array is reported under
// FileUploadUrl. The record name must stay equal to the one DecodeDetails passes.
std::string FieldError(std::string_view kind, std::string_view field) {
  return "json: cannot unmarshal " + std::string(kind) + " into record field vqt.UploadDetails." +
         std::string(field) + " of type string";
}

// Expected text when the outermost value is neither an object nor null. No field is involved, so
// the message names the record type alone.
std::string ValueError(std::string_view kind) {
  return "json: cannot unmarshal " + std::string(kind) + " into value of type vqt.UploadDetails";
}

TEST(DecodeRecord, Outcomes) {
  const struct Case {
    // A body containing a zero byte needs the sv suffix, since a view made from a plain literal
    // stops at the first zero.
    std::string_view body;
    // Owns its text because FieldError and ValueError return temporaries, which a view would
    // outlive.
    std::string error;  // empty: success with url and sas
    std::string_view url = "", sas = "";
    // Rows that leave this out still assert something: that further input could not change the
    // outcome. So "12x" expects false, while "12" expects true because another digit could follow.
    bool truncated = false;
  } cases[] = {
      // Keys matched exactly or under case folding.
      {R"({"FileUploadUrl":"https://a.dfs.core.windows.net/fs/f","Sas":"sv=1&sig=a%2B"})", "",
       "https://a.dfs.core.windows.net/fs/f", "sv=1&sig=a%2B"},
      {" \t\r\n{ \"Sas\" : \"s\" ,\n\"FileUploadUrl\"\t:\"u\" }\r\n", "", "u", "s"},
      {R"({"fileuploadurl":"u","sas":"s"})", "", "u", "s"},
      {R"({"FILEUPLOADURL":"u","SAS":"s"})", "", "u", "s"},
      {R"({"fILEuPLOADuRL":"u","sAs":"s"})", "", "u", "s"},
      {"{\"\u017Fas\":\"s\"}", "", "", "s"},  // the long s, as UTF-8
      {R"({"SA\u017f":"s","F\u0069leUploadUrl":"u"})", "", "u", "s"},
      {R"({"Sa":"x","Sass":"x","S as":"x","\uff33as":"x","Sas\u0000":"x","\u212aas":"x"})", ""},
      {"{\"S\xFFs\":\"x\",\"S\xC5\":\"x\"}", ""},
      // The later key for a field wins; null changes nothing.
      {R"({"Sas":"a","sas":"b"})", "", "", "b"},
      {R"({"sas":"a","Sas":"b"})", "", "", "b"},
      {R"({"Sas":"a","Sas":"b","SAS":"c"})", "", "", "c"},
      {R"({"Sas":"a","Sas":null,"FileUploadUrl":null})", "", "", "a"},
      {R"({"Sas":"a","FileUploadUrl":"u","Sas":""})", "", "u", ""},
      // Unknown keys of every kind are skipped, nested record keys included.
      {R"({"n":-0.5e+10,"i":0,"E":1E-2,"t":true,"f":false,"z":null,"a":[1,[2,{"Sas":3}],"d",[]],)"
       R"("o":{"Sas":{"FileUploadUrl":[]},"e":{}},"s":"\u00e9\n\"","Sas":"s"})",
       "", "", "s"},
      {"{}", ""},
      {R"({"Sas":"s"})", "", "", "s"},
      {"null", ""},
      {" \n null \n", ""},
      // Escapes, surrogates and bytes that are not UTF-8.
      {R"({"Sas":"\"\\\/\b\f\n\r\t"})", "", "", "\"\\/\b\f\n\r\t"},
      {R"({"Sas":"\u0041\u00e9\u20AC\uD83D\uDE00"})", "", "", "A\u00E9\u20AC\U0001F600"},
      {R"({"Sas":"\uD83Dx\uDE00\uD83D\uD83D\uDE00\uD83D\n\uD83D\u0041|\uD83D"})", "", "",
       "\uFFFDx\uFFFD\uFFFD\U0001F600\uFFFD\n\uFFFDA|\uFFFD"},
      {R"({"Sas":"a\u0000b"})", "", "", "a\0b"sv},
      {"{\"Sas\":\"\u00E9\U0001F600\x7F\"}", "", "", "\u00E9\U0001F600\x7F"},
      {"{\"Sas\":\"\xFF|\xC3x|\xC0\xAF|\xED\xA0\x80|\xF0\x9F\x98\"}", "", "",
       "\uFFFD|\uFFFDx|\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD"},
      // Whatever follows the first value is never examined.
      {R"({"Sas":"s"} garbage)", "", "", "s"},
      {R"({"Sas":"s"}{)", "", "", "s"},
      {R"({"Sas":"s"}})", "", "", "s"},
      {"{}\xEF\xBB\xBF", ""},
      {"null,", ""},
      {"nullx", ""},
      // Type errors: the first one, once the whole value has been read.
      {R"({"Sas":1})", FieldError("number", "Sas")},
      {R"({"Sas":-2.5e3})", FieldError("number", "Sas")},
      {R"({"Sas":true})", FieldError("bool", "Sas")},
      {R"({"Sas":false})", FieldError("bool", "Sas")},
      {R"({"Sas":[]})", FieldError("array", "Sas")},
      {R"({"Sas":{}})", FieldError("object", "Sas")},
      {R"({"fileUPLOADurl":["x"]})", FieldError("array", "FileUploadUrl")},
      {R"({"Sas":1,"FileUploadUrl":true})", FieldError("number", "Sas")},
      {R"({"x":1,"Sas":{"Sas":1},"FileUploadUrl":2,"Sas":"s"})", FieldError("object", "Sas")},
      {R"({"Sas":1} trailing)", FieldError("number", "Sas")},
      {"[]", ValueError("array")},
      {R"([{"Sas":1}])", ValueError("array")},
      {R"("x")", ValueError("string")},
      {"true", ValueError("bool")},
      {"false", ValueError("bool")},
      {"0 ", ValueError("number")},
      {"-0.5e-3,", ValueError("number")},
      {"12x", ValueError("number")},
      {"01", ValueError("number")},
      // A lone number running to the end may still grow.
      {"12", ValueError("number"), "", "", true},
      {"-1.5E+3", ValueError("number"), "", "", true},
      {"-", "unexpected EOF", "", "", true},
      {"-1.", "unexpected EOF", "", "", true},
      {"-1.5e", "unexpected EOF", "", "", true},
      {"-1.5e+", "unexpected EOF", "", "", true},
      // The end of input wins over a type error already found.
      {"", "EOF", "", "", true},
      {" \t\r\n", "EOF", "", "", true},
      {R"({"Sas":1)", "unexpected EOF", "", "", true},
      {R"({"Sas":1,"x":)", "unexpected EOF", "", "", true},
      {"[1,2", "unexpected EOF", "", "", true},
      {R"("abc)", "unexpected EOF", "", "", true},
      // Syntax errors, a byte-order mark among them.
      {"\xEF\xBB\xBF{}", "invalid character 'ï' looking for beginning of value"},
      {"}", "invalid character '}' looking for beginning of value"},
      {"'x'", R"(invalid character '\'' looking for beginning of value)"},
      {R"(\)", R"(invalid character '\\' looking for beginning of value)"},
      {"[.5]", "invalid character '.' looking for beginning of value"},
      {"[+1]", "invalid character '+' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"\v", R"(invalid character '\v' looking for beginning of value)"},
      {"\x7f", R"(invalid character '\x7f' looking for beginning of value)"},
      {"\x00"sv, R"(invalid character '\x00' looking for beginning of value)"},
      {"\xC3\xA9", "invalid character 'Ã' looking for beginning of value"},
      {"\x85", R"(invalid character '\u0085' looking for beginning of value)"},
      {"\xA0", R"(invalid character '\u00a0' looking for beginning of value)"},
      {"\xAD", R"(invalid character '\u00ad' looking for beginning of value)"},
      {R"({"Sas" "x"})", R"(invalid character '"' after object key)"},
      {R"({"Sas"})", "invalid character '}' after object key"},
      {R"({"Sas":"x" "y"})", R"(invalid character '"' after object key:value pair)"},
      {R"({"Sas":"a"])", "invalid character ']' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{'a':1}", R"(invalid character '\'' looking for beginning of object key string)"},
      {"{\"a\x01\":1}", R"(invalid character '\x01' in string literal)"},
      {"\"a\nb\"", R"(invalid character '\n' in string literal)"},
      {"{\"Sas\":\"\t\"}", R"(invalid character '\t' in string literal)"},
      {R"({"Sas":"\q"})", "invalid character 'q' in string escape code"},
      {R"("\'")", R"(invalid character '\'' in string escape code)"},
      {R"("\U0041")", "invalid character 'U' in string escape code"},
      {R"({"Sas":"\u12G4"})", R"(invalid character 'G' in \u hexadecimal character escape)"},
      {R"("\uD83D\u"})", R"(invalid character '"' in \u hexadecimal character escape)"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"[-]", "invalid character ']' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"[1.]", "invalid character ']' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e+-2", "invalid character '-' in exponent of numeric literal"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"fals0", "invalid character '0' in literal false (expecting 'e')"},
      {"fAlse", "invalid character 'A' in literal false (expecting 'a')"},
      {"nUll", "invalid character 'U' in literal null (expecting 'u')"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {R"({"Sas":Null})", "invalid character 'N' looking for beginning of value"},
      // A syntax error wins over a type error found before it.
      {R"({"Sas":1,})", "invalid character '}' looking for beginning of object key string"},
      {R"({"Sas":1,"x":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {R"(["x",])", "invalid character ']' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "body: " << c.body);
    const Decoded d = DecodeDetails(c.body);
    EXPECT_EQ(d.error, c.error);
    // Compared for failures too, since the flag is independent of the error: "12" gives a type
    // error and is truncated, "[]" gives a type error and is not.
    EXPECT_EQ(d.truncated, c.truncated);
    // Field values are skipped after an error because they may be partly filled. In the row that
    // sets Sas first to an object and later to "s", the object error is reported, yet sas ends up
    // holding "s".
    if (c.error.empty()) {
      EXPECT_EQ(d.url, c.url);
      EXPECT_EQ(d.sas, c.sas);
    }
  }
}

// A document added here must end on the byte that completes its value. With a trailing space, the
// prefix lacking just that space would already be complete, and a lone number such as 12 would
// count as truncated even when whole.
TEST(DecodeRecord, EveryStrictPrefixIsTruncated) {
  const std::string_view docs[] = {
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one document on two lines
      " \r\n{ \"FileUploadUrl\" : \"https://h/p?q\\u00e9\\uD83D\\uDE00\\\"\", \"x\":[-1.5e+3, 0, "
      "true, false, null, {\"y\":{}}, []], \"Sas\":\"s\xC3\xA9\" }",
      "null",
      R"({"Sas":1,"FileUploadUrl":[]})",
      R"(["a",{"b":[1]}])",
      R"("str")",
      "\tfalse",
  };
  for (const std::string_view doc : docs) {
    const Decoded whole = DecodeDetails(doc);
    // Only the flag is checked, as some of these documents are wrong for the record and end in a
    // type error when whole.
    EXPECT_FALSE(whole.truncated) << doc;
    // Stops one short of the full size. The cuts also fall inside escapes, between the two halves
    // of a surrogate pair and inside a two-byte UTF-8 character, none of which may turn into a
    // syntax error.
    for (std::size_t n = 0; n < doc.size(); ++n) {
      const std::string_view prefix = doc.substr(0, n);
      SCOPED_TRACE(testing::Message() << "prefix: " << prefix);
      // The decoder says "EOF" when it meets nothing but white space, and "unexpected EOF" once a
      // value has begun. For the first document, lengths 0 to 3 are blank and length 4, which adds
      // the brace, is not. An empty prefix counts as blank because the search finds nothing.
      const bool blank = prefix.find_first_not_of(" \t\r\n") == std::string_view::npos;
      const Decoded d = DecodeDetails(prefix);
      // This holds for documents with type errors as well: a prefix reaching past "Sas":1 has
      // already recorded one, but running out of input takes precedence.
      EXPECT_EQ(d.error, blank ? "EOF" : "unexpected EOF");
      EXPECT_TRUE(d.truncated);
    }
  }
}

TEST(DecodeRecord, MatchesKeysExactlyFirstThenFolded) {
  std::string lower, upper, kind, token;
  // "name" stands before "Name" on purpose. The key Name must skip past the first field to its
  // exact match, while NAME matches neither exactly and so falls to the first, lower.
  const std::array<TextField, 4> fields{
      {{"name", &lower}, {"Name", &upper}, {"Kind", &kind}, {"Token", &token}}};
  const struct {
    std::string_view body, lower, upper, kind = "", token = "";
  } cases[] = {
      {R"({"Name":"x"})", "", "x"},
      {R"({"name":"x"})", "x", ""},
      {R"({"NAME":"x","nAmE":"y"})", "y", ""},
      {"{\"\u212Aind\":\"x\"}", "", "", "x"},  // the Kelvin sign, as UTF-8
      {R"({"to\u212Aen":"x","KIND":"k"})", "", "", "k", "x"},
      {R"({"\u212Aame":"x","Tokens":"x","Kin":"x","\u017Find":"x"})", "", "", "", ""},
  };
  for (const auto& c : cases) {
    // The four strings are shared by all rows and the decoder writes only fields whose keys occur.
    // Without this reset, the "x" that the first row puts in upper would fail the second row.
    lower = upper = kind = token = "";
    const DecodeOutcome outcome = DecodeRecord(c.body, "t.Record", fields);
    EXPECT_TRUE(outcome.status.ok()) << c.body;
    EXPECT_EQ(lower, c.lower) << c.body;
    EXPECT_EQ(upper, c.upper) << c.body;
    EXPECT_EQ(kind, c.kind) << c.body;
    EXPECT_EQ(token, c.token) << c.body;
  }
  const DecodeOutcome outcome = DecodeRecord(R"({"TOKEN":{}})", "t.Record", fields);
  // Asserted rather than expected, so that the test ends here instead of reading an error from a
  // successful status.
  ASSERT_FALSE(outcome.status.ok());
  EXPECT_EQ(outcome.status.error().text,
            "json: cannot unmarshal object into record field t.Record.Token of type string");
}

// A reader that called itself for each level would need a million stack frames here; the decoder
// keeps one character per open container on the heap instead.
TEST(DecodeRecord, DeepNestingNeedsNoCallStack) {
  constexpr std::size_t kDepth = 1'000'000;
  const std::string open(kDepth, '['), close(kDepth, ']');
  std::string objects;
  // Builds 100,000 nested objects, each opened by five bytes, around a single 1.
  for (std::size_t i = 0; i < kDepth / 10; ++i) objects += R"({"a":)";
  objects += "1" + std::string(kDepth / 10, '}');

  // The outermost bracket has already recorded an array type error, but the missing end wins.
  EXPECT_EQ(DecodeDetails(open).error, "unexpected EOF");
  EXPECT_EQ(DecodeDetails(open + close).error, ValueError("array"));
  // The brace meets an open array at the deepest level, so this syntax error replaces the recorded
  // type error.
  EXPECT_EQ(DecodeDetails(open + "1}" + close).error, "invalid character '}' after array element");
  // Both deep values sit under unknown keys and are skipped without a type error. Reading Sas
  // afterwards shows that the container stack has unwound exactly to the record, since keys are
  // matched only at that level.
  const Decoded d =
      DecodeDetails(R"({"x":)" + open + close + R"(,"y":)" + objects + R"(,"Sas":"s"})");
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.sas, "s");
}

}  // namespace
}  // namespace ostrelay::json
