// What the data folder's custom actions decide, kept apart from the
// Windows calls so that it is tested everywhere: the security descriptors
// of %ProgramData%\ostrelay and its logs folder, and the layout of the key
// action's CustomActionData.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrelay::msica {

// The account used when the MSI names none.
inline constexpr std::string_view kDefaultAccount = "NT AUTHORITY\\NETWORK SERVICE";

// The descriptors in SDDL, for the account's SID in string form
// ("S-1-5-20"): owner Administrators; a protected access list (nothing
// inherited from above) giving SYSTEM and Administrators full control and
// the account read and execute (the data folder) or modify (its logs
// folder), each inherited by the files and folders made inside. Anything
// but a SID string is refused, so that no text can add an entry.
Result<std::string> DataFolderSddl(std::string_view account_sid);
Result<std::string> LogsFolderSddl(std::string_view account_sid);

// The key action's CustomActionData, "ACCOUNT;KEY", split at the first
// ";" (no account name holds one; the key may). Without a ";" the data is
// malformed: the error says so and holds none of the data.
struct KeyData {
  std::string account;
  std::string key;
};
Result<KeyData> SplitKeyData(std::string_view data);

}  // namespace ostrelay::msica
