/*
 * Runs tables of inputs and expected results through the name lookup and the SID check; a failed
 * row prints its input and the later rows still run.
 */
#include "platform/accounts.h"

#include <gtest/gtest.h>

namespace ostrelay::platform {
namespace {

// "S-1-5" passes because one number after the prefix is enough, while the lower-case form fails on
// the exact comparison of the prefix.
TEST(AccountsTest, WhatIsASidString) {
  const struct {
    std::string_view text;
    bool sid;
  } cases[] = {
      {"S-1-5-20", true},
      {"s-1-5-32-544", false},
      {kTrustedInstallerSid, true},
      {"S-1-5", true},
      {"S-1-", false},
      {"S-1", false},
      {"S-2-5-20", false},
      {"S-1-5--20", false},
      {"S-1-5-20-", false},
      {"S-1-5-20)(A;;FA;;;WD", false},  // no text can add an entry
      {"S-1-0x5-20", false},
      {" S-1-5-20", false},
      {"S-1-5-20 ", false},
      {"NT AUTHORITY\\NETWORK SERVICE", false},
      {"S-admin", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSidString(c.text), c.sid) << c.text;
}

// The prefix is taken off once only, so a doubled one leaves "NT AUTHORITY\SYSTEM", which matches
// no table name.
TEST(AccountsTest, WellKnownAccountsByName) {
  const struct {
    std::string_view name;
    std::string_view sid;
  } cases[] = {
      {"NETWORK SERVICE", kNetworkServiceSid},
      {kDefaultAccount, kNetworkServiceSid},
      {"nt authority\\network service", kNetworkServiceSid},
      {"LOCAL SERVICE", kLocalServiceSid},
      {"NT AUTHORITY\\SYSTEM", kSystemSid},
      {"system", kSystemSid},
      {"NT AUTHORITY\\", ""},
      {"NT AUTHORITY\\NT AUTHORITY\\SYSTEM", ""},
      {"NETWORK  SERVICE", ""},
      {"CONTOSO\\svc-ostrelay$", ""},
      {"S-1-5-20", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WellKnownSid(c.name), c.sid) << c.name;
}

}  // namespace
}  // namespace ostrelay::platform
