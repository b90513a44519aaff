#include "address/proxy_list.h"

#include <gtest/gtest.h>

namespace ostrelay::http {
namespace {

std::string Chosen(std::string_view list, std::string_view scheme) {
  std::optional<Url> url = ProxyFromList(list, scheme);
  if (!url) return "none";
  std::string text = url->scheme + "://";
  if (url->has_user) text += url->user + "@";
  return text + url->HostPort();
}

TEST(ProxyFromList, WindowsForms) {
  const struct {
    const char* list;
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
    EXPECT_EQ(Chosen(c.list, c.scheme), c.want) << c.list << " for " << c.scheme;
  }
}

TEST(BypassListMatches, WindowsForms) {
  const struct {
    const char* list;
    const char* scheme;
    const char* host;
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
    EXPECT_EQ(BypassListMatches(c.list, c.scheme, c.host, c.port), c.want)
        << c.list << " / " << c.scheme << "://" << c.host << ":" << c.port;
  }
}

}  // namespace
}  // namespace ostrelay::http
