// What the folder and key actions decide, kept apart from the Windows
// calls so that it is tested everywhere: the security descriptors of
// %ProgramData%\ostrelay and its logs folder, of the install folder and of
// the LastRun registry key, and the layout of the key action's
// CustomActionData.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrelay::msica {

// The descriptors in SDDL, for the account's SID in string form
// ("S-1-5-20"): owner Administrators; a protected access list (nothing
// inherited from above) giving SYSTEM and Administrators full control and
// the account read and execute (the data folder) or modify (its logs
// folder), each inherited by the files and folders made inside. Anything
// but a SID string is refused, so that no text can add an entry.
Result<std::string> DataFolderSddl(std::string_view account_sid);
Result<std::string> LogsFolderSddl(std::string_view account_sid);

// The install folder's descriptor, before the task account's entry: owner
// Administrators; a protected access list giving SYSTEM and Administrators
// full control and Users read and execute, inherited by what is made
// inside. InstallFolderSddl adds the account's read and execute.
inline constexpr std::string_view kInstallFolderSddlBase =
    "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
Result<std::string> InstallFolderSddl(std::string_view account_sid);

// HKLM\SOFTWARE\VQT UK\ostrelay\LastRun's descriptor: SYSTEM and
// Administrators full control, Users read, the account read, set value and
// create subkey (0x2001f), each inherited by subkeys.
Result<std::string> LastRunKeySddl(std::string_view account_sid);

// The key action's CustomActionData, "ACCOUNT;SOURCE;VALUE": SOURCE "key"
// (VALUE is the key, TASK_KEY) or "file" (VALUE is the full path of the
// file that holds it, from KEY_FILE). Split at the first two ";" (no
// account name holds one; the key and the path may). Anything else is
// malformed: the error says so and holds none of the data.
struct KeyData {
  std::string account;
  bool from_file = false;
  std::string value;
};
Result<KeyData> SplitKeyData(std::string_view data);

}  // namespace ostrelay::msica
