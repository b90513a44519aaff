// What the custom actions share on Windows: the installer session's
// properties and messages, the data folder's place and accounts by name,
// with the toolkit's text conversion and system texts. Windows only.
#pragma once

// msi.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <msi.h>
// clang-format on

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/accounts.h"
#include "platform/windows_account.h"
#include "platform/windows_owned.h"
#include "platform/windows_system.h"
#include "platform/windows_text.h"

namespace ostrelay::msica {

using platform::kDefaultAccount;
using platform::Narrow;
using platform::SystemText;
using platform::Wide;

// A property of the session (CustomActionData in a deferred action), as
// UTF-8; empty when it is not set. The wide copy is wiped: the value may be
// the key.
std::string GetProperty(MSIHANDLE session, const wchar_t* name);
void SetProperty(MSIHANDLE session, const wchar_t* name, const std::string& value);

// One line in the installer's log, "ostrelay: " and text, shown as it is.
void LogLine(MSIHANDLE session, const std::string& text);

// An error message ("ostrelay: " and text) that the installer shows and
// logs; gives the status that fails the action.
UINT Fail(MSIHANDLE session, const std::string& text);

// What every export runs its action through: the action's status, or, when
// it throws (memory exhausted or anything else), ERROR_INSTALL_FAILURE
// after one "ostrelay: " line in the log. Never throws.
UINT Guarded(MSIHANDLE session, UINT (*action)(MSIHANDLE)) noexcept;

// %ProgramData%\ostrelay (platform::DataFolder), and a file in it.
Result<std::wstring> DataFolder();
Result<std::wstring> DataFile(std::string_view name);
// Beside the key file: the earlier key file kept while an install that
// replaces it may still roll back (or, empty, the mark that there was none).
inline constexpr std::string_view kKeyAsideName = "api-key.rollback";
// Leaves an empty file at aside (kKeyAsideName), which tells the rollback
// that there was no key file before this install.
Status MarkNoEarlierFile(const std::wstring& aside);

// The SID of an account: a name ("NT AUTHORITY\\NETWORK SERVICE",
// "DOMAIN\\name$") or a SID string ("S-1-5-20"), read as
// platform::AccountSid reads it, the same as ostrelay-key does. The error
// names the account.
Result<platform::Sid> AccountSid(const std::string& account);

// The install log's line for a key file that is kept: path is the key
// file, source what would have written it (TASK_KEY, KEY_FILE, the task's
// -key).
std::string KeptLine(const std::string& path, const std::string& source);

// Whether a path names something (a file, a folder or a link).
bool Exists(const std::wstring& path);

// Overwrites text in place before it is freed.
void Wipe(std::string& text);
void Wipe(std::wstring& text);

}  // namespace ostrelay::msica
