// Windows only: UTF-8 and UTF-16 conversions and the system's texts for
// error codes, shared by every Windows layer of the programs (ostrelay,
// ostrelay-key, the launcher and the MSI's custom actions).
#ifndef OSTRELAY_PLATFORM_WINDOWS_TEXT_H_
#define OSTRELAY_PLATFORM_WINDOWS_TEXT_H_

#include <string>
#include <string_view>

namespace ostrelay::platform {

// Invalid UTF-8 and unpaired surrogates become U+FFFD in either direction.
std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

// The system's message for code (a Win32 error code): US English first,
// then the default language, trailing line ends removed; "winapi error #"
// and the code when neither is available.
std::string SystemText(unsigned long code);

}  // namespace ostrelay::platform

#endif  // OSTRELAY_PLATFORM_WINDOWS_TEXT_H_
