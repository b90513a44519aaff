/*
 * Checks which proxy is picked for a target address: first how the settings are read from
 * environment variables, then how a selector built from them answers. Settings come either from a
 * lookup function over a map or from fields set directly on a ProxyEnvironment, so a test can name
 * its variables without touching those of the process. The selection tables go through Target and
 * Choice, which reduce an outcome to one comparable string, while the no-proxy tables ask Bypass
 * directly with a host and a port. Each test builds its own settings and shares no state with the
 * others.
 */
#include "address/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace ostrelay::address {
namespace {

// Choice returns an error's text unchanged, so the refusal has to match this wording to the byte.
constexpr char kCgiRefusal[] =
    "refusing to use HTTP_PROXY value in CGI environment; see golang.org/s/cgihttpproxy";

// A text that does not parse records a failure and gives an empty Url, so that value() is not
// called on an error. The check is EXPECT_TRUE because gtest's ASSERT macros return without a
// value and do not compile in a function that has a result.
Url Target(std::string_view text) {
  Result<Url> url = ParseUrl(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? url.value() : Url{};
}

// The proxy for target as "scheme://host:port", "direct", or the error text.
std::string Choice(const ProxyEnvironment& env, std::string_view target) {
  Result<std::optional<Proxy>> proxy = ProxySelector(env).Select(Target(target));
  if (!proxy.ok()) return proxy.error().text;
  // Success with an empty optional means that no proxy applies, an outcome kept apart from the
  // error above.
  if (!proxy.value()) return "direct";
  const Url& url = proxy.value()->url;
  return url.scheme + "://" + url.HostPort();
}

// The lower-case name counts when the upper-case one is missing or empty, and cgi follows from a
// non-empty REQUEST_METHOD. Values such as "A" are no full addresses: reading is expected to pass
// the texts on without judging them.
TEST(ProxyEnvironment, UpperCaseNamesFirstThenLowerCase) {
  const struct {
    std::map<std::string, std::string> vars;
    ProxyEnvironment env;
  } cases[] = {
      {{}, {"", "", "", false}},
      {{{"HTTP_PROXY", "A"},
        {"http_proxy", "a"},
        {"HTTPS_PROXY", "B"},
        {"https_proxy", "b"},
        {"NO_PROXY", "C"},
        {"no_proxy", "c"}},
       {"A", "B", "C", false}},
      {{{"http_proxy", "a"}, {"https_proxy", "b"}, {"no_proxy", "c"}}, {"a", "b", "c", false}},
      // An empty upper-case variable counts as unset.
      {{{"HTTP_PROXY", ""}, {"http_proxy", "a"}, {"REQUEST_METHOD", "GET"}}, {"a", "", "", true}},
      {{{"REQUEST_METHOD", ""}}, {"", "", "", false}},
  };
  for (const auto& c : cases) {
    // A missing name gives an empty string, so Read sees no difference between an unset variable
    // and an empty one.
    const ProxyEnvironment env = ProxyEnvironment::Read([&](std::string_view name) {
      // The map's default comparison does not accept a string_view, hence the std::string key.
      auto it = c.vars.find(std::string(name));
      return it == c.vars.end() ? std::string() : it->second;
    });
    EXPECT_EQ(env.http_proxy, c.env.http_proxy);
    EXPECT_EQ(env.https_proxy, c.env.https_proxy);
    EXPECT_EQ(env.no_proxy, c.env.no_proxy);
    EXPECT_EQ(env.cgi, c.env.cgi);
  }
}

TEST(ProxySelector, ChoiceByScheme) {
  const struct {
    const char* http_proxy;
    const char* https_proxy;
    const char* http_choice;
    const char* https_choice;
  } cases[] = {
      {"", "", "direct", "direct"},
      {"http://p:3128", "", "http://p:3128", "http://p:3128"},
      {"", "https://s:8443", "direct", "https://s:8443"},
      {"http://p:3128", "socks5://s:1080", "http://p:3128", "socks5://s:1080"},
      {"HTTP://P", "HTTPS://S", "http://P", "https://S"},
      // Without a scheme, read as if "http://" stood before it.
      {"proxy.example:3128", "", "http://proxy.example:3128", "http://proxy.example:3128"},
      {"10.0.0.1:3128", "proxy", "http://10.0.0.1:3128", "http://proxy"},
      {"[2001:db8::1]:3128", "", "http://[2001:db8::1]:3128", "http://[2001:db8::1]:3128"},
      // Another scheme is not a proxy address; with "http://" before it, its
      // name becomes the host ("http://ftp://p:21").
      {"ftp://p:21", "", "http://ftp", "http://ftp"},
      // Unreadable either way: ignored, and an https request falls back on
      // the HTTP proxy value.
      {"http://p:3128", "s x:1", "http://p:3128", "http://p:3128"},
      {"http://p:3128", "%zz", "http://p:3128", "http://p:3128"},
      {"http://p:x/%zz", "", "direct", "direct"},
      {"p\n:3128", "https://s", "direct", "https://s"},
  };
  for (const auto& c : cases) {
    ProxyEnvironment env;
    env.http_proxy = c.http_proxy;
    env.https_proxy = c.https_proxy;
    EXPECT_EQ(Choice(env, "http://target.example/x"), c.http_choice)
        << c.http_proxy << " | " << c.https_proxy;
    EXPECT_EQ(Choice(env, "https://target.example/x"), c.https_choice)
        << c.http_proxy << " | " << c.https_proxy;
  }
}

TEST(ProxySelector, CredentialsStayWithTheProxy) {
  ProxyEnvironment env;
  // The "%40" keeps the password's "@" from being taken for the end of the user information; it is
  // decoded after the split, to "p@ss".
  env.https_proxy = "socks5://user:p%40ss@s:1080";
  env.http_proxy = "u@p:3128";
  const ProxySelector selector(env);

  Result<std::optional<Proxy>> socks = selector.Select(Target("https://h/"));
  // The test has to stop here on an error or an empty choice, since the next line reaches into the
  // optional.
  ASSERT_TRUE(socks.ok() && socks.value());
  const Url& s = socks.value()->url;
  EXPECT_EQ(s.scheme, "socks5");
  EXPECT_EQ(s.host, "s");
  EXPECT_EQ(s.port, "1080");
  EXPECT_TRUE(s.has_user && s.has_password);
  EXPECT_EQ(s.user, "user");
  EXPECT_EQ(s.password, "p@ss");

  Result<std::optional<Proxy>> http = selector.Select(Target("http://h/"));
  ASSERT_TRUE(http.ok() && http.value());
  const Url& h = http.value()->url;
  EXPECT_EQ(h.scheme, "http");
  EXPECT_EQ(h.HostPort(), "p:3128");
  EXPECT_TRUE(h.has_user);
  EXPECT_FALSE(h.has_password);
  EXPECT_EQ(h.user, "u");
}

// A CGI server hands request headers to the program as HTTP_ variables, so a "Proxy" header would
// arrive as HTTP_PROXY. The refusal is expected just where that value would be used, including an
// https target whose own proxy value is missing or unreadable; a readable HTTPS value still works.
TEST(ProxySelector, CgiGuardRefusesTheHttpProxyValue) {
  const struct {
    const char* http_proxy;
    const char* https_proxy;
    const char* target;
    const char* choice;
  } cases[] = {
      {"http://p:3128", "", "http://h/", kCgiRefusal},
      {"http://p:3128", "", "https://h/", kCgiRefusal},
      {"http://p:3128", "https://s", "https://h/", "https://s"},
      {"http://p:3128", "bad value x", "https://h/", kCgiRefusal},
      {"", "https://s", "http://h/", "direct"},
      {"http://p:x/%zz", "", "http://h/", "direct"},  // ignored: nothing chosen
      // The guard comes before the exemptions.
      {"http://p:3128", "", "http://localhost/", kCgiRefusal},
  };
  for (const auto& c : cases) {
    ProxyEnvironment env;
    env.http_proxy = c.http_proxy;
    env.https_proxy = c.https_proxy;
    env.cgi = true;
    EXPECT_EQ(Choice(env, c.target), c.choice) << c.http_proxy << " | " << c.target;
  }
}

// Loopback targets bypass the proxy without being listed, in either scheme and on whatever port
// the rows give.
TEST(ProxySelector, ExemptTargetsGoDirect) {
  ProxyEnvironment env;
  // Both settings name the same proxy, so the second loop can expect one text for http and https
  // targets alike.
  env.http_proxy = "http://p:3128";
  env.https_proxy = "http://p:3128";
  env.no_proxy = "svc.example:8443";
  for (const char* target :
       {"http://localhost/", "https://LocalHost:8443/", "http://127.0.0.1:8080/",
        "http://127.9.9.9/", "http://[::1]/", "http://[::ffff:127.0.0.1]/",
        "https://svc.example:8443/", "http://svc.example:8443/x"}) {
    EXPECT_EQ(Choice(env, target), "direct") << target;
  }
  for (const char* target : {"http://[::2]/", "http://localhost.example/", "http://128.0.0.1/",
                             "https://svc.example/"}) {
    EXPECT_EQ(Choice(env, target), "http://p:3128") << target;
  }
}

TEST(ProxySelector, NoProxyList) {
  ProxyEnvironment env;
  env.no_proxy =
      "foobar.com, .barbaz.net, *.wildcard.io, 192.168.1.1, 192.168.1.2:81, 192.168.1.3:80, "
      "10.0.0.0/30, 2001:db8::52:0:1, [2001:db8::52:0:2]:443, [2001:db8::52:0:3]:80, "
      "2002:db8:a::45/64,\tExample.ORG:8080 ,, , [2001:db8::99], :8080, 010.1.1.1";
  const ProxySelector selector(env);
  const struct {
    // Written without brackets, as Url::host holds an IPv6 literal.
    const char* host;
    const char* port;
    bool bypass;
  } cases[] = {
      {"localhost", "80", true},
      {"127.0.0.1", "80", true},
      {"127.0.0.2", "80", true},
      {"::1", "80", true},
      {"::2", "80", false},
      {"192.168.1.1", "80", true},
      {"192.168.1.2", "80", false},  // the port differs
      {"192.168.1.2", "81", true},
      {"192.168.1.3", "80", true},
      {"192.168.1.3", "443", false},
      {"192.168.1.4", "80", false},
      {"::ffff:192.168.1.1", "80", true},  // the same address, IPv4-mapped
      {"10.0.0.2", "80", true},
      {"10.0.0.3", "443", true},
      {"10.0.0.4", "80", false},
      {"2001:db8::52:0:1", "80", true},
      {"2001:DB8:0:0:0:52:0:1", "80", true},
      {"2001:db8::52:0:2", "80", false},
      {"2001:db8::52:0:2", "443", true},
      {"2001:db8::52:0:3", "80", true},
      {"2002:db8:a::123", "80", true},
      {"2002:db8:b::123", "80", false},
      {"2001:db8::99", "80", true},
      {"fe80::424b:c8be:1643:a1b6", "80", false},
      {"barbaz.net", "80", false},  // ".barbaz.net": subdomains only
      {"www.barbaz.net", "80", true},
      {"foobar.com", "80", true},
      {"www.foobar.com", "443", true},
      {"FooBar.COM", "80", true},
      {"foofoobar.com", "80", false},
      {"baz.com", "80", false},
      {"localhost.net", "80", false},
      {"local.localhost", "80", false},
      {"barbarbaz.net", "80", false},
      {"wildcard.io", "80", false},  // "*.wildcard.io": subdomains only
      {"nested.wildcard.io", "80", true},
      {"awildcard.io", "80", false},
      {"example.org", "8080", true},
      {"a.example.org", "8080", true},
      {"example.org", "80", false},
      {"10.1.1.1", "80", false},  // "010.1.1.1" is no address
  };
  for (const auto& c : cases) {
    // Bypass depends here on the list and the built-in loopback rule, so no proxy value is set.
    EXPECT_EQ(selector.Bypass(c.host, c.port), c.bypass) << c.host << " " << c.port;
  }
}

// A "/0" network covers its own address family and not the other, while an IPv4-mapped IPv6 host
// counts as IPv4. A prefix of 33 exceeds the 32 bits of an IPv4 address, so that entry matches
// nothing here.
TEST(ProxySelector, NoProxyNetworksKeepToTheirFamily) {
  const struct {
    const char* no_proxy;
    const char* host;
    bool bypass;
  } cases[] = {
      {"*", "anything.example", true},
      {"*", "10.1.2.3", true},
      {"0.0.0.0/0", "10.1.2.3", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"::/0", "2001:db8::1", true},
      {"::/0", "10.1.2.3", false},
      {"10.0.0.0/8", "::ffff:10.9.9.9", true},
      {"10.1.2.3/32", "10.1.2.3", true},
      {"10.1.2.3/33", "10.1.2.3", false},  // not a network; not the address either
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
  };
  for (const auto& c : cases) {
    ProxyEnvironment env;
    env.no_proxy = c.no_proxy;
    EXPECT_EQ(ProxySelector(env).Bypass(c.host, "80"), c.bypass) << c.no_proxy << " " << c.host;
  }
}

}  // namespace
}  // namespace ostrelay::address
