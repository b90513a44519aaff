// Windows accounts that every program names the same way: the well-known
// SIDs, the deliveries' default account, and what a SID in string form is.
// Portable (the judgements and descriptors that use them are tested on
// every platform).
#ifndef OSTRELAY_PLATFORM_ACCOUNTS_H_
#define OSTRELAY_PLATFORM_ACCOUNTS_H_

#include <string_view>

namespace ostrelay::platform {

inline constexpr std::string_view kSystemSid = "S-1-5-18";
inline constexpr std::string_view kLocalServiceSid = "S-1-5-19";
inline constexpr std::string_view kNetworkServiceSid = "S-1-5-20";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
inline constexpr std::string_view kUsersSid = "S-1-5-32-545";
inline constexpr std::string_view kTrustedInstallerSid =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The account the deliveries run as when none is named.
inline constexpr std::string_view kDefaultAccount = "NT AUTHORITY\\NETWORK SERVICE";

// The SID of NETWORK SERVICE, LOCAL SERVICE or SYSTEM, named with or
// without "NT AUTHORITY\" in any case, whatever the system's language
// calls them; empty for any other name.
std::string_view WellKnownSid(std::string_view account);

// Whether text is a SID in its string form as the system writes it: "S-1-",
// then decimal numbers, each after a single dash ("S-1-5-20"). Nothing
// else passes, so that no text put into an access list can add an entry.
bool IsSidString(std::string_view text);

}  // namespace ostrelay::platform

#endif  // OSTRELAY_PLATFORM_ACCOUNTS_H_
