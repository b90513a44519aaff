// Windows only: the calls every Windows program here makes the same way.
#ifndef OSTRELAY_PLATFORM_WINDOWS_SYSTEM_H_
#define OSTRELAY_PLATFORM_WINDOWS_SYSTEM_H_

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrelay::platform {

// Writes all of bytes to a file, pipe or console handle: a short write goes
// on with the rest. A pipe in non-blocking mode that takes nothing for five
// seconds is given up. The error holds the system's text.
Status WriteAll(HANDLE out, std::string_view bytes);

// The full path of the running program.
Result<std::string> ModulePath();

// A REG_SZ value of key (or of its subkey, when subkey is not null, read in
// the 64-bit view): nothing when it is not there; an error holding the
// system's text when it cannot be read (or is of another type).
Result<std::optional<std::string>> RegistryText(HKEY key, const wchar_t* subkey,
                                                const wchar_t* name);

// The data folder, %ProgramData%\ostrelay (the ProgramData known folder,
// wherever it is), and the names inside it: the launcher's log folder and
// the API key file. The error is "cannot find the ProgramData folder: "
// and the system's text.
Result<std::string> DataFolder();
inline constexpr std::string_view kLogsFolderName = "logs";
inline constexpr std::string_view kKeyFileName = "api-key";

}  // namespace ostrelay::platform

#endif  // OSTRELAY_PLATFORM_WINDOWS_SYSTEM_H_
