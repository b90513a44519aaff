#include "http/head.h"

#include <gtest/gtest.h>

namespace ostrelay::http {
namespace {

// The error's text, or "" for a success.
std::string Cause(const Status& status) { return status.ok() ? "" : status.error().text; }

TEST(CanonicalName, FirstLetterAndLettersAfterHyphensUpper) {
  const std::pair<const char*, const char*> cases[] = {
      {"x-vqt-uk-segment-id", "X-Vqt-Uk-Segment-Id"},
      {"AUTHORIZATION", "Authorization"},
      {"content-TYPE", "Content-Type"},
      {"x--y", "X--Y"},
      {"x_y-z", "X_y-Z"},
      {"1st-x", "1st-X"},
      {"-x", "-X"},
      {"bad name", "bad name"},  // not a token: left as given
      {"x-\xc3\xa9", "x-\xc3\xa9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CanonicalName(in), out) << in;
}

TEST(CheckFields, ControlBytesFailAndNameTheFieldOnly) {
  const std::pair<Field, const char*> bad[] = {
      {{"authorization", "k3y\r\nX-Injected: 1"},
       "net/http: invalid header field value for \"Authorization\""},
      {{"x-postcode", "AB1\n2CD"}, "net/http: invalid header field value for \"X-Postcode\""},
      {{"X-A", std::string("a\0b", 3)}, "net/http: invalid header field value for \"X-A\""},
      {{"X-A", "\x1f"}, "net/http: invalid header field value for \"X-A\""},
      {{"X-A", "del\x7f"}, "net/http: invalid header field value for \"X-A\""},
      {{"bad name", "v"}, "net/http: invalid header field name \"bad name\""},
      {{"", "v"}, "net/http: invalid header field name \"\""},
      {{"x:y", "v"}, "net/http: invalid header field name \"x:y\""},
  };
  for (const auto& [field, cause] : bad) {
    EXPECT_EQ(Cause(CheckFields({{"X-Ok", "fine"}, field})), cause) << field.name;
  }
  EXPECT_TRUE(CheckFields({{"X-A", "tab\tinside"},
                           {"X-B", ""},
                           {"X-C", "  blanks  "},
                           {"X-D", "\x80\xff\xc3\xa9 high bytes"},
                           {"X-E", "!#$%&'*+-.^_`|~ \"(),/:;<=>?@[\\]{}"}})
                  .ok());
}

TEST(CheckMethod, MethodMustBeAToken) {
  EXPECT_TRUE(CheckMethod("PATCH").ok());
  EXPECT_TRUE(CheckMethod("!#$%&'*+-.^_`|~09azAZ").ok());
  EXPECT_EQ(Cause(CheckMethod("GET /x")), "net/http: invalid method \"GET /x\"");
  EXPECT_EQ(Cause(CheckMethod("")), "net/http: invalid method \"\"");
  EXPECT_EQ(Cause(CheckMethod("G\xc3\xa9T")), "net/http: invalid method \"G\xc3\xa9T\"");
  EXPECT_EQ(Cause(CheckMethod("GET@")), "net/http: invalid method \"GET@\"");
}

TEST(BasicCredentials, Base64OfUserColonPassword) {
  EXPECT_EQ(BasicCredentials("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(BasicCredentials("", ""), "Basic Og==");
  EXPECT_EQ(BasicCredentials("ab", ""), "Basic YWI6");
  EXPECT_EQ(BasicCredentials("a", "\xff\xfe"), "Basic YTr//g==");
}

std::vector<std::string> Texts(const std::vector<Field>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const Field& line : lines) out.push_back(line.name + ": " + line.value);
  return out;
}

TEST(HeadLines, FixedFieldsThenSortedCallerFields) {
  HeadParts parts{"h:81", "ostrelay/0.1.0", 7, ""};
  const std::vector<Field> fields = {
      {"x-vqt-uk-segment-id", " SEG \t"}, {"Authorization", "k"},  {"x-postcode", ""},
      {"x-vqt-uk-customer-id", "C"},      {"X-Repeated", "first"}, {"x-REPEATED", "second"},
  };
  EXPECT_EQ(Texts(HeadLines(parts, fields)), (std::vector<std::string>{
                                                 "Host: h:81",
                                                 "User-Agent: ostrelay/0.1.0",
                                                 "Content-Length: 7",
                                                 "Authorization: k",
                                                 "X-Postcode: ",
                                                 "X-Repeated: first",
                                                 "X-Repeated: second",
                                                 "X-Vqt-Uk-Customer-Id: C",
                                                 "X-Vqt-Uk-Segment-Id: SEG",
                                                 "Accept-Encoding: gzip",
                                             }));
}

// Values lose leading and trailing blanks and tabs, nothing else.
TEST(HeadLines, ValuesTrimmedOfBlanksAndTabsOnly) {
  const struct {
    const char* value;
    const char* written;
  } cases[] = {{" \t a b \t ", "a b"}, {" \t ", ""}, {"x", "x"}, {"\xa0x\xa0", "\xa0x\xa0"}};
  for (const auto& c : cases) {
    const std::vector<Field> lines = HeadLines({"h", "ua", std::nullopt, ""}, {{"X-A", c.value}});
    EXPECT_EQ(lines[2].value, c.written) << c.value;
  }
}

TEST(HeadLines, NoLengthZeroLengthAndProxyCredentials) {
  EXPECT_EQ(Texts(HeadLines({"h", "ua", std::nullopt, "Basic eDp5"}, {})),
            (std::vector<std::string>{"Host: h", "User-Agent: ua", "Accept-Encoding: gzip",
                                      "Proxy-Authorization: Basic eDp5"}));
  EXPECT_EQ(Texts(HeadLines({"h", "ua", 0, ""}, {}))[2], "Content-Length: 0");
}

TEST(HeadLines, FieldsTheClientWritesItselfAreNotTakenFromTheCaller) {
  const std::vector<Field> fields = {
      {"host", "evil"}, {"content-length", "99"},   {"Transfer-Encoding", "chunked"},
      {"trailer", "x"}, {"user-agent", "custom/1"}, {"X-A", "a"}};
  EXPECT_EQ(Texts(HeadLines({"h", "ua", 1, ""}, fields)),
            (std::vector<std::string>{"Host: h", "User-Agent: custom/1", "Content-Length: 1",
                                      "X-A: a", "Accept-Encoding: gzip"}));
  EXPECT_EQ(Texts(HeadLines({"h", "ua", std::nullopt, ""}, {{"User-Agent", ""}})),
            (std::vector<std::string>{"Host: h", "Accept-Encoding: gzip"}));
}

}  // namespace
}  // namespace ostrelay::http
