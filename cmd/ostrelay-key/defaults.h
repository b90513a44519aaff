// Windows only: where ostrelay-key import writes when the command line does
// not say: the key file that the MSI's settings name, readable by the task
// account that the MSI remembered.
#pragma once

#include <string>

#include "base/error.h"

namespace ostrelay::keycmd {

// %ProgramData%\ostrelay\api-key.
Result<std::string> KeyFile();

// HKLM\SOFTWARE\VQT UK\ostrelay, value TaskAccount (64-bit view); empty,
// which means NETWORK SERVICE, when it is missing or empty.
Result<std::string> TaskAccount();

}  // namespace ostrelay::keycmd
