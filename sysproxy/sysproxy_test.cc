#include "sysproxy/sysproxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrelay::sysproxy {
namespace {

http::Url Target(std::string_view text) {
  Result<http::Url> url = http::ParseUrl(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? url.value() : http::Url{};
}

// The decisions, each as "target: source, proxy or direct".
struct Logged {
  std::vector<std::string> lines;
  DecisionLog log() {
    return [this](const http::Url& target, const Decision& d) {
      lines.push_back(target.host + ": " + std::string(SourceName(d.source)) + ", " +
                      (d.proxy ? d.proxy->url.HostPort() : "direct"));
    };
  }
};

TEST(SystemProxies, TheEnvironmentWinsWhenAProxyVariableIsSet) {
  const struct {
    http::ProxyEnvironment env;
    const char* target;
    const char* want;
  } cases[] = {
      {{"", "tls:3128", "", false},
       "https://a.example/x?sig=s",
       "a.example: environment, tls:3128"},
      {{"web:3128", "", "", false}, "https://a.example/", "a.example: environment, web:3128"},
      {{"web:3128", "", "a.example", false},
       "https://a.example/",
       "a.example: environment, direct"},
      {{"", "tls:3128", "", false}, "http://a.example/", "a.example: environment, direct"},
      {{"web:3128", "", "", false}, "https://127.0.0.1/", "127.0.0.1: environment, direct"},
  };
  for (const auto& c : cases) {
    Logged logged;
    SystemProxies proxies(c.env, logged.log());
    ASSERT_TRUE(proxies.ProxyFor(Target(c.target)).ok());
    EXPECT_EQ(logged.lines, std::vector<std::string>{c.want}) << c.target;
  }
}

TEST(SystemProxies, TheRequestMethodGuardStaysAndNothingIsLogged) {
  Logged logged;
  SystemProxies proxies({"web:3128", "", "", true}, logged.log());
  Result<std::optional<http::Proxy>> chosen = proxies.ProxyFor(Target("http://a.example/"));
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().text,
            "refusing to use HTTP_PROXY value in CGI environment; see golang.org/s/cgihttpproxy");
  EXPECT_TRUE(logged.lines.empty());
}

TEST(SystemProxies, LoopbackIsDirectWithoutAskingTheSystem) {
  for (const char* target : {"https://localhost:8443/", "https://127.0.0.2/", "http://[::1]/"}) {
    Logged logged;
    SystemProxies proxies({}, logged.log());
    Result<std::optional<http::Proxy>> chosen = proxies.ProxyFor(Target(target));
    ASSERT_TRUE(chosen.ok());
    EXPECT_FALSE(chosen.value()) << target;
  }
}

#ifndef _WIN32
TEST(SystemProxies, WithoutProxyVariablesPosixSystemsUseTheEnvironment) {
  Logged logged;
  SystemProxies proxies({"", "", "a.example", false}, logged.log());
  ASSERT_TRUE(proxies.ProxyFor(Target("https://b.example/")).ok());
  EXPECT_EQ(logged.lines, std::vector<std::string>{"b.example: environment, direct"});
}
#endif

TEST(SourceName, TheWordsOfTheLogLine) {
  EXPECT_EQ(SourceName(Source::kEnvironment), "environment");
  EXPECT_EQ(SourceName(Source::kAutoConfigScript), "auto-config script");
  EXPECT_EQ(SourceName(Source::kAutoDetect), "auto-detect");
  EXPECT_EQ(SourceName(Source::kInternetOptions), "Internet Options");
  EXPECT_EQ(SourceName(Source::kWinHttp), "WinHTTP");
  EXPECT_EQ(SourceName(Source::kNone), "none");
}

}  // namespace
}  // namespace ostrelay::sysproxy
