// Windows only: an account's SID. Shared by ostrelay-key (the key file's
// access list) and the MSI's actions (the data folder's access list), so
// that both grant access to the same account for the same name.
#ifndef OSTRELAY_PLATFORM_WINDOWS_ACCOUNT_H_
#define OSTRELAY_PLATFORM_WINDOWS_ACCOUNT_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrelay::platform {

// The SID in string form of an account given by name ("NT AUTHORITY\\NETWORK
// SERVICE", "DOMAIN\\name$") or as a SID string ("S-1-5-20", returned as
// given once it reads as one). NETWORK SERVICE, LOCAL SERVICE and SYSTEM,
// with or without "NT AUTHORITY\\", are known by their SIDs whatever the
// system's language calls them. An error holds only the system's text for
// why; the caller names the account.
Result<std::string> AccountSid(std::string_view account);

// Whether account is written as a SID string ("S-" first, any case).
bool IsSidString(std::string_view account);

// The string form ("S-1-5-20") of a SID as the system holds it (a PSID);
// nothing for what is not a valid SID.
std::optional<std::string> SidString(void* sid);

}  // namespace ostrelay::platform

#endif  // OSTRELAY_PLATFORM_WINDOWS_ACCOUNT_H_
