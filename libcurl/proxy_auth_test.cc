#include "libcurl/proxy_auth.h"

#include <gtest/gtest.h>

namespace ostrelay::http {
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

}  // namespace
}  // namespace ostrelay::http
