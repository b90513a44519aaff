// The API key file: the key kept at rest where only the account that runs
// the deliveries (and the administrators) can read it, so that it need not
// appear on any command line.
//
// Windows: the file holds a DPAPI blob made in machine scope with entropy
// that names ostrelay; its access list is protected (nothing inherited)
// and grants SYSTEM and Administrators full control and one account read.
// POSIX: the file holds the key as text, mode 0600, owned by the account.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrelay::keyfile {

// The largest key file that is read or written.
inline constexpr std::size_t kMaxFileSize = 64 * 1024;

// Writes key to path atomically (a temporary file beside it, then a
// rename). Windows: DPAPI (machine scope, the ostrelay entropy) and a
// protected access list: SYSTEM and Administrators full control, account
// read. account is a name such as "NT AUTHORITY\\NETWORK SERVICE" or a
// gMSA "DOMAIN\\name$", or a SID ("S-1-5-20"); empty means NETWORK
// SERVICE. POSIX: mode 0600, account ignored. Errors name the path and
// never the key.
Status WriteKeyFile(const std::string& path, std::string_view key, const std::string& account);

// Reads and checks the file: the key, or the one-line reason it is refused
// (which names the path and never the key). Nothing is read past
// kMaxFileSize, and opening never waits (a FIFO or a device is refused).
Result<std::string> ReadKeyFile(const std::string& path);

// text without one trailing line feed or carriage return and line feed.
std::string_view TrimLineEnd(std::string_view text);

}  // namespace ostrelay::keyfile
