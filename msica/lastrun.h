// The LastRun registry key's access, set by the data folder's action.
// Windows only.
#pragma once

#include <string>

#include "base/error.h"

namespace ostrelay::msica {

// Makes HKLM\SOFTWARE\VQT UK\ostrelay\LastRun (the 64-bit view) when it is
// missing, and gives it LastRunKeySddl's owner and access for the account's
// SID (in string form); an existing key is left as it is when keep_existing
// is set. What it holds is kept.
Status SecureLastRunKey(const std::string& account_sid, bool keep_existing);

// The key as messages name it: "HKLM\SOFTWARE\VQT UK\ostrelay\LastRun".
std::string LastRunKeyName();

}  // namespace ostrelay::msica
