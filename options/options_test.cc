/*
 * Pins down the option parser's results: the exact usage text, the fields a command line gives,
 * and the exact text of each refusal. Most tests walk a table of argument lists, hand each one to
 * Parse, and print the list when a check fails. A successful parse is recognised by an unset
 * exit_text, and a refusal or a request for help by a set one. The expected texts are built from
 * one program name and one usage text, so a changed option or help line has to be changed here
 * too.
 */
#include "options/options.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace ostrelay::options {
namespace {

// The backslashes show that the program name goes into the usage text as given, unlike a bad
// boolean value, which is quoted and escaped.
constexpr std::string_view kProgram = "C:\\x\\ostrelay.exe";

// The options stand in name order, so key comes before metadata although it is defined after it.
// Only text options have " string" after the name.
constexpr std::string_view kUsage =
    "Usage of C:\\x\\ostrelay.exe:\n"
    "  -input string\n"
    "    \tInput file path\n"
    "  -key string\n"
    "    \tPlinthwise Cloud Services API key\n"
    "  -metadata string\n"
    "    \tMetadata file path\n"
    "  -verify\n"
    "    \tVerify the MD5Sum of the file uploaded to VQT\n";

// Leaves out key_given: the expected Options set only four members, so theirs stays false even
// where -key is given. The tuple holds references, so the Options must outlive it.
auto Fields(const Options& o) { return std::tie(o.input, o.metadata, o.key, o.verify); }

// The brackets keep empty arguments visible: {"-key", ""} shows as "[-key] [] ".
std::string Show(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "[" + a + "] ";
  return out;
}

TEST(Usage, IsExact) {
  EXPECT_EQ(Usage(kProgram), kUsage);
  // The tail starts at the first line feed, so only the program name differs: an empty one leaves
  // "Usage of :".
  EXPECT_EQ(Usage(""), "Usage of :" + std::string(kUsage.substr(kUsage.find('\n'))));
}

// A value starts after the first '=' that follows the name: "-key==b" splits into key and "=b". A
// "--" ends parsing only where an option is expected; after -input it is taken as the path.
TEST(Parse, Succeeds) {
  const struct {
    std::vector<std::string> args;
    Options want;  // {input, metadata, key, verify}
  } cases[] = {
      {{}, {"", "", "", false}},
      {{"-input", "a.bin", "-metadata", "m.json", "-key", "k", "-verify"},
       {"a.bin", "m.json", "k", true}},
      {{"--input=a", "--metadata", "m", "--key=k", "--verify"}, {"a", "m", "k", true}},
      {{"-input="}, {"", "", "", false}},
      {{"-key=a=b"}, {"", "", "a=b", false}},
      {{"-key==b"}, {"", "", "=b", false}},
      // A text option takes the next argument whatever it is.
      {{"-input", "-metadata", "m.json"}, {"-metadata", "", "", false}},
      {{"-input", "--", "-key", "k"}, {"--", "", "k", false}},
      {{"-key", "", "-input", "a"}, {"a", "", "", false}},
      {{"-key", "-"}, {"", "", "-", false}},
      // The boolean never takes the next argument, so "false" is positional.
      {{"-metadata", "m.json", "-verify", "false", "-input", "a.bin"}, {"", "m.json", "", true}},
      // Setting an option again replaces its value.
      {{"-input", "a.bin", "-input", "b.bin"}, {"b.bin", "", "", false}},
      {{"-verify", "-verify=false"}, {"", "", "", false}},
      {{"-verify=0", "-verify"}, {"", "", "", true}},
      // Positional arguments end parsing and are ignored.
      {{"-metadata", "m.json", "extra", "-key", "k"}, {"", "m.json", "", false}},
      {{"-", "-key", "k"}, {"", "", "", false}},
      {{"", "-key", "k"}, {"", "", "", false}},
      {{"x", "-h"}, {"", "", "", false}},
      {{"x", "---bad"}, {"", "", "", false}},
      {{"--", "-key", "k"}, {"", "", "", false}},
      {{"-key", "k", "--", "-input", "a", "-nope"}, {"", "", "k", false}},
      {{"--", "--"}, {"", "", "", false}},
  };
  for (const auto& c : cases) {
    const ParseResult r = Parse(kProgram, c.args);
    // The message is evaluated only when the check fails, so exit_text is set whenever it is
    // dereferenced here.
    EXPECT_FALSE(r.exit_text) << Show(c.args) << *r.exit_text;
    EXPECT_EQ(Fields(r.options), Fields(c.want)) << Show(c.args);
  }
}

// Only an absent -key lets the key come from a file: an empty value given
// on the command line counts as given.
TEST(Parse, TellsAnAbsentKeyFromAnEmptyOne) {
  const struct {
    std::vector<std::string> args;
    bool given;
  } cases[] = {
      {{}, false},
      {{"-input", "a.bin"}, false},
      {{"-key", ""}, true},
      {{"-key="}, true},
      {{"--key=k"}, true},
      {{"-key", "k", "-key="}, true},
      {{"-input", "-key"}, false},  // the input path is the text -key
      {{"extra", "-key", "k"}, false},
      {{"--", "-key", "k"}, false},
  };
  for (const auto& c : cases) {
    const ParseResult r = Parse(kProgram, c.args);
    EXPECT_FALSE(r.exit_text) << Show(c.args);
    // Nothing sets key_given back, so "-key k -key=" still counts as given although the key ends
    // up empty.
    EXPECT_EQ(r.options.key_given, c.given) << Show(c.args);
  }
}

// These twelve spellings are matched exactly, case included; tRUE is among the failures below.
TEST(Parse, AcceptsEveryBooleanSpelling) {
  const struct {
    std::string_view value;
    bool want;
  } cases[] = {
      {"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
      {"true", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const auto& c : cases) {
    // Start from the other value, so that the spelling is what sets it.
    const std::vector<std::string> args{c.want ? "-verify=false" : "-verify",
                                        "-verify=" + std::string(c.value)};
    const ParseResult r = Parse(kProgram, args);
    ASSERT_FALSE(r.exit_text) << Show(args);
    EXPECT_EQ(r.options.verify, c.want) << Show(args);
  }
}

// A syntax message repeats the whole argument, the others only the name after a single dash:
// "--nope=1" is reported as -nope. "--verify=" has a value, the empty one, so it fails where a
// bare -verify means true.
TEST(Parse, FailsWithMessageAndUsage) {
  const struct {
    std::vector<std::string> args;
    std::string_view message;
  } cases[] = {
      {{"---input=a"}, "bad flag syntax: ---input=a"},
      {{"-=a"}, "bad flag syntax: -=a"},
      {{"--=a"}, "bad flag syntax: --=a"},
      {{"-input", "a", "---"}, "bad flag syntax: ---"},
      {{"-Input=a"}, "flag provided but not defined: -Input"},
      {{"-VERIFY"}, "flag provided but not defined: -VERIFY"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-help!"}, "flag provided but not defined: -help!"},
      {{"-H"}, "flag provided but not defined: -H"},
      {{"-input"}, "flag needs an argument: -input"},
      {{"-metadata", "m.json", "--key"}, "flag needs an argument: -key"},
      {{"-verify=yes"}, "invalid boolean value \"yes\" for -verify: parse error"},
      {{"--verify="}, "invalid boolean value \"\" for -verify: parse error"},
      {{"-verify=tRUE"}, "invalid boolean value \"tRUE\" for -verify: parse error"},
      {{"-verify= true"}, "invalid boolean value \" true\" for -verify: parse error"},
      {{"-verify=a\"b\n"}, "invalid boolean value \"a\\\"b\\n\" for -verify: parse error"},
      // The first fault ends parsing; later ones are never seen.
      {{"-nope", "-h"}, "flag provided but not defined: -nope"},
  };
  for (const auto& c : cases) {
    const ParseResult r = Parse(kProgram, c.args);
    // ASSERT rather than EXPECT, since the next line dereferences exit_text.
    ASSERT_TRUE(r.exit_text) << Show(c.args);
    EXPECT_EQ(*r.exit_text, std::string(c.message) + "\n" + std::string(kUsage)) << Show(c.args);
  }
}

// Help is recognised by name once no defined option matches, so a value as in "-h=1" is ignored.
// It ends parsing at once, and the -nope after -h is never reported.
TEST(Parse, HelpGivesUsageAlone) {
  const std::vector<std::string> cases[] = {
      {"-h"},          {"-help"},   {"--help"}, {"--h"},
      {"-h=1"},        {"-help=x"}, {"-help="}, {"-input", "a", "-h"},
      {"-h", "-nope"},
  };
  for (const auto& args : cases) {
    const ParseResult r = Parse(kProgram, args);
    ASSERT_TRUE(r.exit_text) << Show(args);
    EXPECT_EQ(*r.exit_text, kUsage) << Show(args);
  }
}

}  // namespace
}  // namespace ostrelay::options
