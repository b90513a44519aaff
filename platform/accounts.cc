/*
 * Maps the names of three built-in service accounts to fixed SIDs by a caseless comparison with a
 * small table, and judges SID text in one pass over its characters.
 */
#include "platform/accounts.h"

#include "base/ascii.h"

namespace ostrelay::platform {

std::string_view WellKnownSid(std::string_view account) {
  constexpr std::string_view kAuthority = "NT AUTHORITY\\";
  if (account.size() > kAuthority.size() &&
      ascii::EqualFold(account.substr(0, kAuthority.size()), kAuthority)) {
    account.remove_prefix(kAuthority.size());
  }
  struct Known {
    std::string_view name;
    std::string_view sid;
  };
  for (const Known& k : {Known{"NETWORK SERVICE", kNetworkServiceSid},
                         Known{"LOCAL SERVICE", kLocalServiceSid}, Known{"SYSTEM", kSystemSid}}) {
    if (ascii::EqualFold(account, k.name)) return k.sid;
  }
  return {};
}

bool IsSidString(std::string_view text) {
  if (!text.starts_with("S-1-")) return false;
  // True only just after a digit, so a dash needs a number before it and cannot come last:
  // "S-1-5-" ends with false.
  bool digit_before = false;
  for (char c : text.substr(4)) {
    if (ascii::IsDigit(c)) {
      digit_before = true;
    } else if (c == '-' && digit_before) {
      digit_before = false;
    } else {
      return false;
    }
  }
  return digit_before;
}

}  // namespace ostrelay::platform
