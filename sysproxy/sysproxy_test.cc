#include "sysproxy/sysproxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysproxy/lookup.h"

namespace ostrelay::sysproxy {
namespace {

address::Url Target(std::string_view text) {
  Result<address::Url> url = address::ParseUrl(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? url.value() : address::Url{};
}

// The decisions, each as "target: source, proxy or direct".
struct Logged {
  std::vector<std::string> lines;
  DecisionLog log() {
    return [this](const address::Url& target, const Decision& d) {
      lines.push_back(target.host + ": " + std::string(SourceName(d.source)) + ", " +
                      (d.proxy ? d.proxy->url.HostPort() : "direct"));
    };
  }
};

TEST(SystemProxies, TheEnvironmentWinsWhenAProxyVariableIsSet) {
  const struct {
    address::ProxyEnvironment env;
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
  Result<std::optional<address::Proxy>> chosen = proxies.ProxyFor(Target("http://a.example/"));
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().text,
            "refusing to use HTTP_PROXY value in CGI environment; see golang.org/s/cgihttpproxy");
  EXPECT_TRUE(logged.lines.empty());
}

TEST(SystemProxies, LoopbackIsDirectWithoutAskingTheSystem) {
  for (const char* target : {"https://localhost:8443/", "https://127.0.0.2/", "http://[::1]/"}) {
    Logged logged;
    SystemProxies proxies({}, logged.log());
    Result<std::optional<address::Proxy>> chosen = proxies.ProxyFor(Target(target));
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

// What one source's lists decide, as its log lines show it.
std::vector<std::string> Chosen(const ProxyLists& lists,
                                const char* target = "https://a.example/") {
  std::vector<std::string> refused;
  std::optional<Decision> decision =
      Choose(Source::kAutoConfigScript, lists, Target(target), refused);
  if (!decision) {
    refused.push_back("gives way");
    return refused;
  }
  EXPECT_TRUE(decision->refused.empty());
  decision->refused = refused;
  return DecisionLines(Target(target), *decision);
}

TEST(Choose, EntriesThatNameNoHostAreSkippedAndLogged) {
  EXPECT_EQ(Chosen({"]:80;p.test:8080", ""}),
            (std::vector<std::string>{
                "Proxy for https://a.example: auto-config script, skipped \"]:80\": not a host "
                "name, IPv4 address or IPv6 address in brackets",
                "Proxy for https://a.example: auto-config script, http://p.test:8080"}));
  EXPECT_EQ(Chosen({"0.0.0.0:80", ""}),
            (std::vector<std::string>{
                "Proxy for https://a.example: auto-config script, skipped \"0.0.0.0:80\": "
                "unspecified address",
                "Proxy for https://a.example: auto-config script, direct"}));
  // An exempt address reads no entry.
  EXPECT_EQ(Chosen({"]:80", "a.example"}),
            std::vector<std::string>{"Proxy for https://a.example: auto-config script, direct"});
}

TEST(Choose, AHostOver255BytesIsSkippedWithAShortLine) {
  const std::string host(60000, 'h');
  EXPECT_EQ(Chosen({host + ":8080;p.test:8080", ""}),
            (std::vector<std::string>{
                "Proxy for https://a.example: auto-config script, skipped \"" +
                    std::string(100, 'h') + "\"...: host longer than 255 bytes",
                "Proxy for https://a.example: auto-config script, http://p.test:8080"}));
}

TEST(Choose, AListOver64KiBIsRefusedAndTheSourceGivesWay) {
  const std::string answer = "p.test:8080;" + std::string(64 * 1024, 'x');
  const std::string refused =
      "auto-config script, refused a list of 65548 bytes, over 64 KiB: \"p.test:8080;" +
      std::string(88, 'x') + "\"...";
  EXPECT_EQ(Chosen({answer, ""}), (std::vector<std::string>{refused, "gives way"}));
  EXPECT_EQ(Chosen({"p.test:8080", std::string(64 * 1024 + 1, 'b')}),
            (std::vector<std::string>{"auto-config script, refused a list of 65537 bytes, over 64 "
                                      "KiB: \"" +
                                          std::string(100, 'b') + "\"...",
                                      "gives way"}));
  // 64 KiB is still read.
  EXPECT_EQ(Chosen({"p.test:8080;" + std::string(64 * 1024 - 12, 'x'), ""}).back(),
            "Proxy for https://a.example: auto-config script, http://p.test:8080");
}

TEST(DecisionLines, TheProxyShownIsCutAfter100Characters) {
  // Only the environment can name such a proxy; its rules stay as they are.
  const std::string host(1 << 20, 'h');
  Logged logged;
  SystemProxies proxies({"", "http://" + host + ":3128", "", false}, logged.log());
  Result<std::optional<address::Proxy>> chosen = proxies.ProxyFor(Target("https://a.example/"));
  ASSERT_TRUE(chosen.ok() && chosen.value());
  Decision decision{Source::kEnvironment, chosen.value(), {}};
  EXPECT_EQ(DecisionLines(Target("https://a.example/"), decision),
            std::vector<std::string>{"Proxy for https://a.example: environment, http://" +
                                     std::string(93, 'h') + "..."});
  decision.proxy = address::Proxy{Target("http://user:secret@p.test:3128")};
  EXPECT_EQ(
      DecisionLines(Target("https://a.example/x?sig=s"), decision),
      std::vector<std::string>{"Proxy for https://a.example: environment, http://p.test:3128"});
}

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
