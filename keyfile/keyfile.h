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
#include <vector>

#include "base/error.h"
#include "keyfile/key.h"

namespace ostrelay::keyfile {

// The largest key file that is read: the key (kMaxKeySize) as text, or on
// Windows in its DPAPI wrapping.
#ifdef _WIN32
inline constexpr std::size_t kMaxFileSize = kMaxKeySize + 4 * 1024;
#else
inline constexpr std::size_t kMaxFileSize = kMaxKeySize;
#endif

// Writes key to path atomically (a temporary file beside it, then a
// rename). Windows: DPAPI (machine scope, the ostrelay entropy) and a
// protected access list: SYSTEM and Administrators full control, account
// read. account is a name such as "NT AUTHORITY\\NETWORK SERVICE" or a
// gMSA "DOMAIN\\name$", or a SID ("S-1-5-20"); empty means NETWORK
// SERVICE. POSIX: mode 0600, account ignored. key must be as TidyKey
// leaves it. Errors name the path and never the key.
Status WriteKeyFile(const std::string& path, std::string_view key, const std::string& account);

// What WriteKeyFile may replace, asked before the key is read: nothing, a
// regular file, or a symbolic link (replaced, never followed) that leads to
// a regular file or nowhere. Refused with a reason such as "it is a FIFO":
// a device, FIFO, socket or folder; on Windows also a device name (NUL,
// CON, COM1 ...) and a reparse point that is not a symbolic link.
Status CheckTarget(const std::string& path);

// Windows: refuses, before anything is written, an account that cannot be
// found (named by its first 3 characters and its length only: it may be a
// key typed in the wrong place) or that is a wide group (WideGroupName).
// POSIX: the account is ignored.
Status CheckAccount(const std::string& account);

// The leftovers of a WriteKeyFile that was killed before its rename (the
// temporary files of path's naming pattern beside it), removed.
struct Leftovers {
  std::vector<std::string> removed;  // paths
  std::vector<std::string> kept;     // "path: why it could not be removed"
};
Leftovers RemoveLeftovers(const std::string& path);

// Reads and checks the file: the key as TidyKey leaves it, or the one-line
// reason it is refused (which names the path and never the key). Nothing is
// read past kMaxFileSize, and opening never waits (a FIFO or a device is
// refused).
Result<Key> InspectKeyFile(const std::string& path);

// InspectKeyFile's key alone.
Result<std::string> ReadKeyFile(const std::string& path);

// text without one trailing line feed or carriage return and line feed.
std::string_view TrimLineEnd(std::string_view text);

// The temporary name's start for a file named name (the last part of its
// path): name, cut to leave room for the rest within a 255-byte name, then
// ".new-". A leftover of name is that start and 1 to 10 letters or digits.
std::string TempNameStart(std::string_view name);
bool IsLeftoverName(std::string_view name, std::string_view candidate);

// A text that tells which account was meant without repeating it in full:
// its first 3 characters in quotes and its length in characters.
std::string AccountHint(std::string_view account);

// Refuses a wide group's SID for the key file's reader (WideGroupName).
Status JudgeReaderSid(std::string_view sid);

// Whether the last part of a Windows path names a device (CON, PRN, AUX,
// NUL, COM1 to COM9, LPT1 to LPT9, CONIN$, CONOUT$; any case; with or
// without an extension), or the path is in the device namespace (\\.\).
bool IsWindowsDeviceName(std::string_view path);

}  // namespace ostrelay::keyfile
