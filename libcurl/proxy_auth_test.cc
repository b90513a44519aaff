#include "libcurl/proxy_auth.h"

#include <gtest/gtest.h>

namespace ostrelay::curl {
namespace {

using S = ProxyLogonScheme;
constexpr unsigned long kNeg = CURLAUTH_NEGOTIATE;
constexpr unsigned long kNtlm = CURLAUTH_NTLM;
constexpr unsigned long kBasic = CURLAUTH_BASIC;

TEST(NextScheme, NegotiateFirstThenNtlmThenBasicAlone) {
  const LogonAbilities gss{true, true, false};  // Linux: GSS-API, NTLM needs a user
  const LogonAbilities sspi{true, true, true};  // Windows: SSPI
  const LogonAbilities none{false, false, false};
  const struct {
    const char* what;
    unsigned long offered;
    LogonAbilities can;
    bool has_user;
    std::vector<S> tried;
    S want;
  } cases[] = {
      {"both offered", kNeg | kNtlm, gss, false, {}, S::kNegotiate},
      {"Negotiate failed, NTLM offered, no user on GSS",
       kNeg | kNtlm,
       gss,
       false,
       {S::kNegotiate},
       S::kNone},
      {"Negotiate failed, NTLM offered, SSPI",
       kNeg | kNtlm,
       sspi,
       false,
       {S::kNegotiate},
       S::kNtlm},
      {"Negotiate failed, NTLM offered, with user",
       kNeg | kNtlm,
       gss,
       true,
       {S::kNegotiate},
       S::kNtlm},
      {"NTLM alone, SSPI", kNtlm, sspi, false, {}, S::kNtlm},
      {"NTLM alone, with user", kNtlm, gss, true, {}, S::kNtlm},
      {"everything failed", kNeg | kNtlm | kBasic, sspi, true, {S::kNegotiate, S::kNtlm}, S::kNone},
      {"Basic alone with user", kBasic, gss, true, {}, S::kBasic},
      {"Basic alone without user", kBasic, gss, false, {}, S::kNone},
      {"Basic beside Negotiate is not sent", kNeg | kBasic, gss, true, {S::kNegotiate}, S::kNone},
      {"Basic tried", kBasic, gss, true, {S::kBasic}, S::kNone},
      {"nothing this libcurl can do", kNeg | kNtlm, none, true, {}, S::kNone},
      {"another scheme alone", kOtherScheme, sspi, true, {}, S::kNone},
      {"nothing offered", 0, sspi, true, {}, S::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextScheme(c.offered, c.can, c.has_user, c.tried), c.want) << c.what;
  }
}

TEST(OfferedBits, AnyLetterCaseAndEveryOtherWordCounts) {
  EXPECT_EQ(OfferedBits({"negotiate", "NTLM", "Basic"}), kNeg | kNtlm | kBasic);
  EXPECT_EQ(OfferedBits({"Basic", "Bearer"}), kBasic | kOtherScheme);
  EXPECT_EQ(OfferedBits({}), 0u);
  // Basic beside a scheme the client does not speak is not Basic alone.
  const LogonAbilities gss{true, true, false};
  EXPECT_EQ(NextScheme(OfferedBits({"Basic", "Bearer"}), gss, true, {}), S::kNone);
}

// A forwarded request through a proxy with user information, its head as
// the client composed it.
struct Forwarded {
  address::Url url = address::ParseUrl("http://storage.test/f").value();
  address::Proxy proxy{address::ParseUrl("http://bob:secret@proxy.test:8080").value()};
  http::WireRequest request;
  Forwarded(std::string_view body, std::string method = "PATCH") {
    request.method = std::move(method);
    request.url = &url;
    request.proxy = &proxy;
    request.head = {{"Host", "storage.test"},
                    {"Accept-Encoding", "gzip"},
                    {"Proxy-Authorization", "Basic Ym9iOnNlY3JldA=="}};
    if (!body.empty()) request.body = body;
  }
};

std::vector<std::string> Names(const http::WireRequest& request) {
  std::vector<std::string> names;
  for (const http::Field& field : request.head) names.push_back(field.name);
  return names;
}

TEST(ProxyLogon, AForwardedRequestGoesWithoutCredentialsFirst) {
  ProxyLogon::Memory memory;
  Forwarded with_body("append body");
  const ProxyLogon logon(true, with_body.request, memory);
  EXPECT_TRUE(logon.forwarded());
  EXPECT_EQ(Names(logon.Shape(with_body.request)),
            (std::vector<std::string>{"Host", "Accept-Encoding", "Expect"}));

  Forwarded without_body("", "PUT");
  EXPECT_EQ(Names(ProxyLogon(true, without_body.request, memory).Shape(without_body.request)),
            (std::vector<std::string>{"Host", "Accept-Encoding"}));
}

TEST(ProxyLogon, BasicModeAndTunnelsKeepTheHeadAsComposed) {
  ProxyLogon::Memory memory;
  Forwarded forwarded("append body");
  const ProxyLogon basic(false, forwarded.request, memory);
  EXPECT_FALSE(basic.active());
  EXPECT_EQ(Names(basic.Shape(forwarded.request)), Names(forwarded.request));

  address::Url https = address::ParseUrl("https://storage.test/f").value();
  forwarded.request.url = &https;
  const ProxyLogon tunnel(true, forwarded.request, memory);
  EXPECT_FALSE(tunnel.forwarded());
  EXPECT_EQ(Names(tunnel.Shape(forwarded.request)), Names(forwarded.request));
}

}  // namespace
}  // namespace ostrelay::curl
