/*
 * Checks how a proxy is picked from a Windows list, how a list entry is shown in a log and when a
 * bypass list exempts a host. Most tests walk a table whose rows hold the arguments and the wanted
 * result, so a new case is usually one more row. Proxies are compared as text, with "none" for no
 * proxy. The notes on skipped entries are compared word for word, so rewording a reason or
 * changing the log form in the code under test breaks rows here.
 */
#include "address/proxy_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrelay::address {
namespace {

// Turns the choice into one text, so that a row can state scheme, host and port together. The
// notes on skipped entries are not asked for here, and a user name would be shown without its
// password.
std::string Chosen(std::string_view list, std::string_view scheme) {
  std::optional<Url> url = ProxyFromList(list, scheme);
  if (!url) return "none";
  std::string text = url->scheme + "://";
  if (url->has_user) text += url->user + "@";
  return text + url->HostPort();
}

// Covers which entry wins and which forms can be read. In "socks=s:1080 all:3128" the SOCKS entry
// stands first, yet the one for all schemes wins, since rank goes before position; position
// decides only between entries of one kind.
TEST(ProxyFromList, WindowsForms) {
  const struct {
    const char* list;
    // The scheme of the request, not of the proxy: an https request may well get an http proxy, as
    // "proxy:8080" shows.
    const char* scheme;
    const char* want;
  } cases[] = {
      {"proxy:8080", "https", "http://proxy:8080"},
      {"proxy:8080", "http", "http://proxy:8080"},
      {"  proxy:8080  ", "https", "http://proxy:8080"},
      {"http=web:80;https=tls:443", "https", "http://tls:443"},
      {"http=web:80;https=tls:443", "http", "http://web:80"},
      {"HTTPS=tls:443", "https", "http://tls:443"},
      // Only http named: https requests go direct.
      {"http=web:80", "https", "none"},
      {"ftp=f:21", "http", "none"},
      {"socks=s:1080", "https", "socks5://s:1080"},
      {"socks=s:1080;https=tls:443", "https", "http://tls:443"},
      {"socks=s:1080;https=tls:443", "http", "socks5://s:1080"},
      {"socks=s:1080 all:3128", "http", "http://all:3128"},
      // A scheme-specific entry wins over one for all, wherever it stands.
      {"all:3128;https=tls:443", "https", "http://tls:443"},
      // The first of each kind counts; the rest are fallbacks Windows may try.
      {"a:1;b:2", "http", "http://a:1"},
      {"a:1 b:2", "http", "http://a:1"},
      {"https=a:1;https=b:2", "https", "http://a:1"},
      {"https=https://tls:8443", "https", "https://tls:8443"},
      {"http://p:3128", "https", "http://p:3128"},
      {"[2001:db8::1]:3128", "http", "http://[2001:db8::1]:3128"},
      {"proxy", "http", "http://proxy"},
      // Unreadable entries are skipped.
      {"ftp://f:21;p:1", "http", "http://p:1"},
      {"socks=http://s:1", "http", "none"},
      {"https=", "https", "none"},
      {"=x:1", "https", "none"},
      {"p:1/path", "http", "none"},
      {"p:1#part", "http", "none"},
      {"", "http", "none"},
      {";;", "http", "none"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the loop go on after a failure, and the text behind it tells which row failed.
    EXPECT_EQ(Chosen(c.list, c.scheme), c.want) << c.list << " for " << c.scheme;
  }
}

// Hosts that are no name, IPv4 address or bracketed IPv6 address, and
// addresses that name no host, are skipped for the next entry of their
// kind, each noted with why.
TEST(ProxyFromList, EntriesThatNameNoHostAreSkipped) {
  // Begins with the colon because it is appended straight to the quoted entry. It has to equal the
  // reason given by the code under test.
  const std::string kNoHost = ": not a host name, IPv4 address or IPv6 address in brackets";
  // 63 letters are the longest label a host name may have; the row with 64 lies just past that
  // limit.
  const std::string label63(63, 'a');
  // Four labels of 63 and three dots make 4 * 63 + 3 = 255 bytes, the longest host allowed,
  // without breaking the limit for a label.
  const std::string host255 = label63 + "." + label63 + "." + label63 + "." + label63;
  const struct {
    std::string list;
    const char* scheme;
    std::string want;
    // The notes in the order the entries were read. Entries after the first readable one of their
    // kind are not read, so they leave no note; empty braces demand that nothing was skipped.
    std::vector<std::string> skipped;
  } cases[] = {
      {"]:80;p.test:8080", "http", "http://p.test:8080", {"skipped \"]:80\"" + kNoHost}},
      {":::;p.test:8080", "https", "http://p.test:8080", {"skipped \":::\"" + kNoHost}},
      {"::1:80;p.test:8080", "http", "http://p.test:8080", {"skipped \"::1:80\"" + kNoHost}},
      {"http://::1:80 p.test:8080",
       "http",
       "http://p.test:8080",
       {"skipped \"http://::1:80\"" + kNoHost}},
      {"0.0.0.0", "http", "none", {"skipped \"0.0.0.0\": unspecified address"}},
      {"0.0.0.0:3128", "http", "none", {"skipped \"0.0.0.0:3128\": unspecified address"}},
      {"[::]:3128", "http", "none", {"skipped \"[::]:3128\": unspecified address"}},
      {"[::ffff:0.0.0.0]", "http", "none", {"skipped \"[::ffff:0.0.0.0]\": unspecified address"}},
      {"https=[::];https=tls:443",
       "https",
       "http://tls:443",
       {"skipped \"https=[::]\": unspecified address"}},
      {"socks=]:1;socks=s:1080", "https", "socks5://s:1080", {"skipped \"socks=]:1\"" + kNoHost}},
      {"[1.2.3.4]:80", "http", "none", {"skipped \"[1.2.3.4]:80\"" + kNoHost}},
      {"[fe80::1%25eth0]:80", "http", "none", {"skipped \"[fe80::1%25eth0]:80\"" + kNoHost}},
      // A number as the last label is read as an address by resolvers.
      {"1.2.3:80", "http", "none", {"skipped \"1.2.3:80\"" + kNoHost}},
      {"2130706433:80", "http", "none", {"skipped \"2130706433:80\"" + kNoHost}},
      {"0x7f.1:80", "http", "none", {"skipped \"0x7f.1:80\"" + kNoHost}},
      {"01.2.3.4:80", "http", "none", {"skipped \"01.2.3.4:80\"" + kNoHost}},
      {"a..b:80", "http", "none", {"skipped \"a..b:80\"" + kNoHost}},
      {"p%C3%A9.test:80", "http", "http://p%C3%A9.test:80", {}},
      {"p.test:0", "http", "none", {"skipped \"p.test:0\": port outside 1-65535"}},
      {"p.test:65536", "http", "none", {"skipped \"p.test:65536\": port outside 1-65535"}},
      {"p.test:65535", "http", "http://p.test:65535", {}},
      {"http://user:secret@]:80;p:1", "http", "http://p:1", {"skipped \"***@]:80\"" + kNoHost}},
      // Still read as before.
      {"[::1]:3128", "http", "http://[::1]:3128", {}},
      {"127.0.0.1:3128", "http", "http://127.0.0.1:3128", {}},
      {"proxy.corp.:8080", "http", "http://proxy.corp.:8080", {}},
      {"web_proxy-1.corp:8080", "http", "http://web_proxy-1.corp:8080", {}},
      {"10.0.0.1a:80", "http", "http://10.0.0.1a:80", {}},
      {label63 + ".test", "http", "http://" + label63 + ".test", {}},
      {std::string(64, 'a') + ".test",
       "http",
       "none",
       {"skipped \"" + std::string(64, 'a') + ".test\"" + kNoHost}},
      {host255, "http", "http://" + host255, {}},
      // Entries of other kinds are not read, so not noted.
      {"ftp=]:1;http=]:2", "https", "none", {}},
  };
  for (const auto& c : cases) {
    // Has to be new for each row: ProxyFromList appends to the vector and does not clear it, so
    // notes of earlier rows would pile up.
    std::vector<std::string> skipped;
    std::optional<Url> url = ProxyFromList(c.list, c.scheme, &skipped);
    EXPECT_EQ(url ? url->String() : "none", c.want) << c.list;
    // Compares the whole vectors, so a missing, extra or misplaced note fails as well as a wrong
    // text.
    EXPECT_EQ(skipped, c.skipped) << c.list;
  }
}

TEST(ProxyFromList, AHostOver255BytesIsSkippedWithAShortNote) {
  // 256 is one byte over the limit; the larger sizes show that the note does not grow with the
  // host. Such a host is a single label far over 63 bytes as well, but the length is checked first
  // and so gives the reason.
  for (const std::size_t size : {256u, 70000u, 1u << 20}) {
    const std::string host(size, 'a');
    std::vector<std::string> skipped;
    EXPECT_EQ(ProxyFromList(host + ":80;p:1", "http", &skipped)->String(), "http://p:1");
    // ASSERT, because the next check reads skipped[0], which does not exist in an empty vector.
    ASSERT_EQ(skipped.size(), 1u);
    // The quoted part holds the first 100 bytes of the entry, and the dots stand outside the
    // quotes. The ":80" is cut away with the rest of the host.
    EXPECT_EQ(skipped[0],
              "skipped \"" + std::string(100, 'a') + "\"...: host longer than 255 bytes");
  }
}

TEST(ShownInLog, QuotedWithoutUserInformationAtMost100Bytes) {
  // Exactly the limit: shown whole and without dots, while one more byte brings the cut. When user
  // information is hidden, "***" and "@" take 4 of the 100 bytes, which leaves 96 for what
  // follows.
  const std::string a100(100, 'a');
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "\"\""},
      {"p.test:8080", "\"p.test:8080\""},
      {"http://user:secret@p:1", "\"***@p:1\""},
      {"u:p@ss@p:1", "\"***@p:1\""},
      {"a\tb\"", "\"a\\tb\\\"\""},
      {a100, "\"" + a100 + "\""},
      {a100 + "b", "\"" + a100 + "\"..."},
      // The password lies before the cut; the "@" after it still hides it.
      {"user:" + std::string(200, 's') + "@p:1", "\"***@p:1\""},
      {std::string(200, 'x') + "@" + a100, "\"***@" + std::string(96, 'a') + "\"..."},
      // A character is not cut in two.
      {std::string(99, 'a') + "\xC3\xA9", "\"" + std::string(99, 'a') + "\"..."},
      // Bytes that are not UTF-8 are cut at most 3 bytes back: the "@" stays.
      {"u:p@" + std::string(120, '\x82'),
       [] {
         std::string want = "\"***@";
         // "***" leaves 97 bytes for the rest. The byte at the cut looks like the inside of a
         // UTF-8 sequence, so the cut moves back by its limit of 3 to 94: the "@" and 93 bytes,
         // each shown as an escape.
         for (int i = 0; i < 93; ++i) want += "\\x82";
         return want + "\"...";
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownInLog(c.text), c.want) << c.text;
}

TEST(BypassListMatches, WindowsForms) {
  const struct {
    const char* list;
    const char* scheme;
    // IPv6 hosts are given without brackets; the function adds them when the entry has brackets or
    // a port. "<local>" leaves ::1 out although it has no dot.
    const char* host;
    // Counts only for entries with a port part: "a.example:*" is matched against "a.example:443",
    // plain "a.example" against the host alone.
    const char* port;
    bool want;
  } cases[] = {
      {"", "https", "a.example", "443", false},
      {"a.example", "https", "a.example", "443", true},
      {"A.Example", "https", "a.EXAMPLE", "443", true},
      {"a.example", "https", "b.a.example", "443", false},
      {"*.a.example", "https", "b.a.example", "443", true},
      {"*.a.example", "https", "a.example", "443", false},
      {"*a.example", "https", "a.example", "443", true},
      {"*.corp;*.lan", "https", "x.lan", "443", true},
      {"*.corp *.lan", "https", "x.lan", "443", true},
      {"*.corp;\t*.lan", "https", "x.lan", "443", true},
      {"10.*", "https", "10.1.2.3", "443", true},
      {"10.*", "https", "110.1.2.3", "443", false},
      {"a*b*c", "http", "aXXbYYc", "80", true},
      {"a*b*c", "http", "aXXbYYcd", "80", false},
      {"*", "http", "anything", "80", true},
      {"<local>", "https", "intranet", "443", true},
      {"<LOCAL>", "https", "intranet", "443", true},
      {"<local>", "https", "intranet.corp", "443", false},
      {"<local>", "https", "10.0.0.1", "443", false},
      {"<local>", "https", "::1", "443", false},
      {"a.example:8443", "https", "a.example", "8443", true},
      {"a.example:8443", "https", "a.example", "443", false},
      {"a.example:*", "https", "a.example", "443", true},
      {"https://a.example", "https", "a.example", "443", true},
      {"http://a.example", "https", "a.example", "443", false},
      {"[2001:db8::1]", "https", "2001:db8::1", "443", true},
      {"[2001:db8::1]:443", "https", "2001:db8::1", "443", true},
      {"[2001:db8::1]:80", "https", "2001:db8::1", "443", false},
  };
  for (const auto& c : cases) {
    // The message writes the row as list and request address, since true or false alone would not
    // tell which row failed.
    EXPECT_EQ(BypassListMatches(c.list, c.scheme, c.host, c.port), c.want)
        << c.list << " / " << c.scheme << "://" << c.host << ":" << c.port;
  }
}

}  // namespace
}  // namespace ostrelay::address
