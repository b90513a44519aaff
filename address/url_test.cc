#include "address/url.h"

#include <gtest/gtest.h>

namespace ostrelay::address {
namespace {

Url Parsed(std::string_view text) {
  Result<Url> url = ParseUrl(text);
  EXPECT_TRUE(url.ok()) << text << ": " << (url.ok() ? "" : url.error().text);
  return url.ok() ? url.value() : Url{};
}

TEST(ParseUrl, Parts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* user;  // nullptr: none
    const char* password;
    const char* host;
    const char* port;
    const char* path;
    const char* query;  // nullptr: none
    const char* fragment;
  };
  const Case cases[] = {
      {"https://api.example/api/job/create", "https", nullptr, nullptr, "api.example", "",
       "/api/job/create", nullptr, ""},
      {"HTTP://Host.Example:8080/A?B=C#D", "http", nullptr, nullptr, "Host.Example", "8080", "/A",
       "B=C", "D"},
      {"http://u:p%20w@h/", "http", "u", "p w", "h", "", "/", nullptr, ""},
      {"http://u@h", "http", "u", nullptr, "h", "", "", nullptr, ""},
      {"http://u:@h", "http", "u", "", "h", "", "", nullptr, ""},
      {"http://a@b:p@ss@h/x", "http", "a@b", "p@ss", "h", "", "/x", nullptr, ""},
      {"http://[::1]:8080/x", "http", nullptr, nullptr, "::1", "8080", "/x", nullptr, ""},
      {"http://[fe80::1%25en0]/", "http", nullptr, nullptr, "fe80::1%en0", "", "/", nullptr, ""},
      {"http://[fe80::1%25%65n0]:1/", "http", nullptr, nullptr, "fe80::1%en0", "1", "/", nullptr,
       ""},
      {"http://h:/x", "http", nullptr, nullptr, "h", "", "/x", nullptr, ""},
      {"http://ex%C3%A9.test/", "http", nullptr, nullptr, "ex\xC3\xA9.test", "", "/", nullptr, ""},
      // Path and query stay as written.
      {"http://h/a%2Fb//c/./../d?x=%zz&y= z", "http", nullptr, nullptr, "h", "", "/a%2Fb//c/./../d",
       "x=%zz&y= z", ""},
      {"http://h/x?", "http", nullptr, nullptr, "h", "", "/x", "", ""},
      {"http://h/x??", "http", nullptr, nullptr, "h", "", "/x", "?", ""},
      {"http://h/x#a#b", "http", nullptr, nullptr, "h", "", "/x", nullptr, "a#b"},
      // A control character after "#" is in the fragment, which is never sent.
      {"http://h/x#\n", "http", nullptr, nullptr, "h", "", "/x", nullptr, "\n"},
      {"/api/job/create", "", nullptr, nullptr, "", "", "/api/job/create", nullptr, ""},
      {"", "", nullptr, nullptr, "", "", "", nullptr, ""},
      {"//h/x", "", nullptr, nullptr, "h", "", "/x", nullptr, ""},
      {"///x", "", nullptr, nullptr, "", "", "///x", nullptr, ""},
      {"http:///x", "http", nullptr, nullptr, "", "", "/x", nullptr, ""},
      {"http:/x", "http", nullptr, nullptr, "", "", "/x", nullptr, ""},
      {"http:", "http", nullptr, nullptr, "", "", "", nullptr, ""},
      {"a/b:c", "", nullptr, nullptr, "", "", "a/b:c", nullptr, ""},
      {"*", "", nullptr, nullptr, "", "", "*", nullptr, ""},
  };
  for (const Case& c : cases) {
    const Url url = Parsed(c.text);
    EXPECT_EQ(url.scheme, c.scheme) << c.text;
    EXPECT_EQ(url.has_user, c.user != nullptr) << c.text;
    EXPECT_EQ(url.user, c.user ? c.user : "") << c.text;
    EXPECT_EQ(url.has_password, c.password != nullptr) << c.text;
    EXPECT_EQ(url.password, c.password ? c.password : "") << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.path, c.path) << c.text;
    EXPECT_EQ(url.has_query, c.query != nullptr) << c.text;
    EXPECT_EQ(url.query, c.query ? c.query : "") << c.text;
    EXPECT_EQ(url.fragment, c.fragment) << c.text;
    EXPECT_EQ(url.opaque, "") << c.text;
  }
}

TEST(ParseUrl, OpaqueForms) {
  for (auto [text, scheme, opaque] :
       {std::tuple{"http:foo", "http", "foo"}, std::tuple{"mailto:a@b?s", "mailto", "a@b"},
        std::tuple{"proxy.example:3128", "proxy.example", "3128"},
        std::tuple{"http:%zz", "http", "%zz"}}) {
    const Url url = Parsed(text);
    EXPECT_EQ(url.scheme, scheme) << text;
    EXPECT_EQ(url.opaque, opaque) << text;
    EXPECT_EQ(url.host, "") << text;
  }
}

TEST(ParseUrl, Errors) {
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"http://h/a\x01", "net/url: invalid control character in URL"},
      {"http://h/a?sig=a\nb", "net/url: invalid control character in URL"},
      {"http://h/\x7f", "net/url: invalid control character in URL"},
      {std::string("http://h/\0", 10), "net/url: invalid control character in URL"},
      {"\thttp://h/", "net/url: invalid control character in URL"},
      {"http://h:x/", "invalid port \":x\" after host"},
      {"http://h:80x/", "invalid port \":80x\" after host"},
      {"http://h:8%30/", "invalid port \":8%30\" after host"},
      {"http://h:-1/", "invalid port \":-1\" after host"},
      {"http://a:b:c/", "invalid port \":c\" after host"},
      {"http://[::1]x/", "invalid port \"x\" after host"},
      {"http://[::1]:x/", "invalid port \":x\" after host"},
      {"http://[::1/", "missing ']' in host"},
      {"http://h/%zz", "invalid URL escape \"%zz\""},
      {"http://h/a%2", "invalid URL escape \"%2\""},
      {"http://h/a%", "invalid URL escape \"%\""},
      {"http://h/a%\xff", "invalid URL escape \"%\\xff\""},
      {"http://h/#%zz", "invalid URL escape \"%zz\""},
      {"http://%41.test/", "invalid URL escape \"%41\""},
      {"http://h%/", "invalid URL escape \"%\""},
      {"http://u:p%zz@h/", "invalid URL escape \"%zz\""},
      {"http://[fe80::1%25%2F]/", "invalid URL escape \"%2F\""},
      {"http://h x/", "invalid character \" \" in host name"},
      {"http://h{}/", "invalid character \"{\" in host name"},
      {"http://[fe80::1%25a|b]/", "invalid character \"|\" in host name"},
      {"http://u s:p@h/", "net/url: invalid userinfo"},
      {"http://u\xc3\xa9@h/", "net/url: invalid userinfo"},
      {"://x", "missing protocol scheme"},
      {":", "missing protocol scheme"},
      {"a:b/c:d", ""},  // an opaque form: not an error (checked below)
      {"1a:b", "first path segment in URL cannot contain colon"},
      {"h:x/y", ""},
      {"x y:80", "first path segment in URL cannot contain colon"},
      {"[::1]:80", "first path segment in URL cannot contain colon"},
  };
  for (const auto& c : cases) {
    Result<Url> url = ParseUrl(c.text);
    if (std::string_view(c.reason).empty()) {
      EXPECT_TRUE(url.ok()) << c.text;
      continue;
    }
    ASSERT_FALSE(url.ok()) << c.text;
    EXPECT_EQ(url.error().text, c.reason) << c.text;
  }
}

TEST(ParseUrl, HostErrorsComeBeforeUserinfoErrors) {
  Result<Url> url = ParseUrl("http://u s@h:x/");
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().text, "invalid port \":x\" after host");
}

TEST(Url, Renderings) {
  const struct {
    const char* text;
    const char* host_port;
    const char* effective_port;
    const char* target;
    const char* string;
  } cases[] = {
      {"http://h/api/job/create", "h", "80", "/api/job/create", "http://h/api/job/create"},
      {"https://h", "h", "443", "/", "https://h"},
      {"https://h:8443//x/?", "h:8443", "8443", "//x/?", "https://h:8443//x/?"},
      {"HTTPS://H/a?sig=x%2By&b=1#frag", "H", "443", "/a?sig=x%2By&b=1",
       "https://H/a?sig=x%2By&b=1"},
      {"http://[::1]:81/x", "[::1]:81", "81", "/x", "http://[::1]:81/x"},
      {"http://[fe80::1%25en0]:81/x", "[fe80::1]:81", "81", "/x", "http://[fe80::1%25en0]:81/x"},
      {"http://u:p%40w@h/x", "h", "80", "/x", "http://u:p%40w@h/x"},
      // A bracket inside brackets stays bracketed, so the address reads back.
      {"http://[[ff]/x", "[[ff]", "80", "/x", "http://[[ff]/x"},
      {"http://h/a%2fb;c=d/@:e", "h", "80", "/a%2fb;c=d/@:e", "http://h/a%2fb;c=d/@:e"},
      // Bytes that need escaping go out escaped; the query goes as written.
      {"http://h/a b/\xc3\xa9?q=a b", "h", "80", "/a%20b/%C3%A9?q=a b",
       "http://h/a%20b/%C3%A9?q=a b"},
      {"http://ex%C3%A9.test/", "ex\xc3\xa9.test", "80", "/", "http://ex%C3%A9.test/"},
      {"ftp://h/f", "h", "", "/f", "ftp://h/f"},
      {"socks5://p", "p", "1080", "/", "socks5://p"},
      {"socks5://p:1081", "p:1081", "1081", "/", "socks5://p:1081"},
      {"http:foo?q", "", "80", "foo?q", "http:foo?q"},
      {"http:///x", "", "80", "/x", "http:///x"},
      {"http:/x", "", "80", "/x", "http:/x"},
      {"http:", "", "80", "/", "http:"},
      {"/api/job/create", "", "", "/api/job/create", "/api/job/create"},
      {"", "", "", "/", ""},
  };
  for (const auto& c : cases) {
    const Url url = Parsed(c.text);
    EXPECT_EQ(url.HostPort(), c.host_port) << c.text;
    EXPECT_EQ(url.EffectivePort(), c.effective_port) << c.text;
    EXPECT_EQ(url.RequestTarget(), c.target) << c.text;
    EXPECT_EQ(url.String(), c.string) << c.text;
  }
}

// The one place hosts get their brackets: the Host field (no zone), the
// address as text (the zone escaped later with the rest of the host) and
// the address handed to the transport (the zone escaped here).
TEST(BracketedHost, OnlyLiteralsAndHostsWithBrackets) {
  const struct {
    const char* host;
    const char* omitted;
    const char* as_is;
    const char* escaped;
  } cases[] = {
      {"", "", "", ""},
      {"h.example", "h.example", "h.example", "h.example"},
      {"192.0.2.1", "192.0.2.1", "192.0.2.1", "192.0.2.1"},
      {"a%b", "a%b", "a%b", "a%b"},  // a "%" outside brackets is no zone
      {"::1", "[::1]", "[::1]", "[::1]"},
      {"fe80::1%en0", "[fe80::1]", "[fe80::1%en0]", "[fe80::1%25en0]"},
      {"fe80::1%a%b", "[fe80::1%a]", "[fe80::1%a%b]", "[fe80::1%25a%25b]"},
      {"[ff", "[[ff]", "[[ff]", "[[ff]"},
      {"a]b", "[a]b]", "[a]b]", "[a]b]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BracketedHost(c.host, ZoneForm::kOmitted), c.omitted) << c.host;
    EXPECT_EQ(BracketedHost(c.host, ZoneForm::kAsIs), c.as_is) << c.host;
    EXPECT_EQ(BracketedHost(c.host, ZoneForm::kEscaped), c.escaped) << c.host;
  }
}

TEST(ResolveReference, AgainstTheAddressJustRequested) {
  // The examples of RFC 3986 section 5.4, and what redirects meet in practice.
  const Url base = Parsed("http://a/b/c/d;p?q");
  const struct {
    const char* reference;
    const char* result;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"//g/x?y", "http://g/x?y"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"https://other.example:8443/x/../y?sig=S", "https://other.example:8443/y?sig=S"},
      {"HTTPS://Other.Example", "https://Other.Example"},
      {"//u:p@g/x", "http://u:p@g/x"},
      {"a b", "http://a/b/c/a%20b"},
      {"/x%2Fy/%7e", "http://a/x%2Fy/%7e"},
      {"http:/x", "http:/x"},
      {"http:x", "http:x"},
  };
  for (const auto& c : cases) {
    Result<Url> url = ResolveReference(base, c.reference);
    ASSERT_TRUE(url.ok()) << c.reference << ": " << url.error().text;
    EXPECT_EQ(url->String(), c.result) << c.reference;
  }
}

TEST(ResolveReference, KeepsUserInformationOnlyOnTheSameAuthority) {
  const Url base = Parsed("http://u:p@h:81/a/b?q");
  Result<Url> same = ResolveReference(base, "c");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->String(), "http://u:p@h:81/a/c");
  EXPECT_TRUE(same->has_password);
  EXPECT_EQ(same->password, "p");
  Result<Url> other = ResolveReference(base, "//g/");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->has_user);
  EXPECT_EQ(other->String(), "http://g/");
}

TEST(ResolveReference, AgainstAnOpaqueBase) {
  const Url base = Parsed("http:x?q");
  Result<Url> url = ResolveReference(base, "");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->String(), "http:x?q");
}

TEST(ResolveReference, ErrorsAreTheParsersReasons) {
  const Url base = Parsed("http://h/a");
  for (auto [reference, reason] : {
           std::pair{"http://h:x/", "invalid port \":x\" after host"},
           std::pair{"/a\r\nSet-Cookie: x", "net/url: invalid control character in URL"},
           std::pair{"/%zz", "invalid URL escape \"%zz\""},
           std::pair{"x:y:z/", ""},
           std::pair{"1:2", "first path segment in URL cannot contain colon"},
       }) {
    Result<Url> url = ResolveReference(base, reference);
    if (std::string_view(reason).empty()) {
      EXPECT_TRUE(url.ok()) << reference;
      continue;
    }
    ASSERT_FALSE(url.ok()) << reference;
    EXPECT_EQ(url.error().text, reason) << reference;
  }
}

TEST(ForDisplay, PasswordsAndQueries) {
  const struct {
    const char* address;
    bool strip_query;
    const char* shown;
  } cases[] = {
      {"https://store.example/f?sv=1&sig=SECRET&resource=file", true, "https://store.example/f"},
      {"https://store.example/f?sv=1&sig=SECRET", false, "https://store.example/f?sv=1&sig=SECRET"},
      {"https://store.example/f?", true, "https://store.example/f"},
      {"https://store.example/f#x?y", true, "https://store.example/f#x"},
      {"http://u:secret@h/x", false, "http://u:***@h/x"},
      {"http://u:@h/x", false, "http://u:***@h/x"},
      {"http://u@h/x", false, "http://u@h/x"},
      {"http://u%20v:p%40ss@h/x", false, "http://u v:***@h/x"},
      {"http://u:p@ss@h/x?sig=S", true, "http://u:***@h/x"},
      {"HTTP://H/x#frag", false, "http://H/x#frag"},
      {"/api/job/create", false, "/api/job/create"},
      // The parser refuses these; they show as given, passwords hidden all the same.
      {"http://u:pw@h:x/f?sig=SECRET&resource=file", true, "http://u:***@h:x/f"},
      {"http://u:pw@h:x/f?sig=SECRET", false, "http://u:***@h:x/f?sig=SECRET"},
      {"http://u:p/w@h/", false, "http://u:***@h/"},
      // With the query left out, an "@" in it hides nothing: the parser reads
      // "u:p" as host and port.
      {"http://u:p?w@h/", true, "http://u:p"},
      {"https://h:443/f%zz?sv=1&sig=SECRET@tail", true, "https://h:443/f%zz"},
      {"https://h:443/f%zz?sv=1&sig=SECRET@tail", false, "https://h:***@tail"},
      {"http://u:p#w@h:x/", false, "http://u:***@h:x/"},
      {"http://h:x/a\n", false, "http://h:x/a\n"},
      {"http://h/%zz?sig=S", true, "http://h/%zz"},
      {"x y:pw@h", false, "x y:***@h"},
      // "user:password@host" without a scheme reads as an opaque form.
      {"user:pw@host", false, "user:***@host"},
      {"user:pw@host/x?sig=S", true, "user:***@host/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ForDisplay(c.address, c.strip_query), c.shown) << c.address;
  }
}

}  // namespace
}  // namespace ostrelay::address
