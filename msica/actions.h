// The custom actions of the ostrelay MSI, exported by ostrelay-msica.dll
// (a Binary table entry; custom action type 1, a DLL function). The MSI
// wires them; this comment is the contract between the DLL and the package.
//
// Every action logs its lines through the installer (they start with
// "ostrelay: " and show in a verbose log, /l*v). No exception leaves an
// export: one that is thrown (memory exhausted or any other) ends the
// action with 1603 after one "ostrelay: " line in the log. Paths below are fixed:
// DATA is %ProgramData%\ostrelay, found by the DLL (FOLDERID_ProgramData).
// ACCOUNT is the task's account: "NT AUTHORITY\NETWORK SERVICE", a group
// managed service account "DOMAIN\name$", or a SID "S-1-5-20"; empty means
// NETWORK SERVICE except where said otherwise.
//
// OstrelayDataFolder: deferred, no impersonation (runs as LocalSystem).
//   CustomActionData: ACCOUNT, or empty.
//   Creates DATA and DATA\logs when missing. Sets the owner of both to
//   Administrators and a protected access list (nothing inherited):
//   SYSTEM and Administrators full control; ACCOUNT read and execute on DATA
//   (inherited by what is made in it), modify on DATA\logs; nobody else.
//   An existing DATA is reset so: a folder a user made first no longer lets
//   that user change anything in it; what the two folders hold (one level)
//   that is owned by neither SYSTEM, Administrators nor ACCOUNT gets
//   Administrators as owner and its folder's access list (the content of
//   such a file is not judged). With empty data and an existing DATA, nothing
//   is changed (an upgrade or repair without the task values keeps the
//   site's folder as it is); with empty data and no DATA, it is made for
//   NETWORK SERVICE. DATA or DATA\logs being a link (a reparse point) fails
//   the install. Idempotent. Fails (1603) with a message on a real failure.
//   It also makes HKLM\SOFTWARE\VQT UK\ostrelay\LastRun (64-bit view),
//   where the launcher records its runs, with LastRunKeySddl (folder.h) for
//   ACCOUNT; with empty data an existing key is kept as it is and a missing
//   one made for NETWORK SERVICE.
// OstrelayInstallFolder: deferred, no impersonation, after CreateFolders
//   and before InstallFiles. CustomActionData: "ACCOUNT;INSTALLDIR" (empty
//   ACCOUNT: NETWORK SERVICE). Makes INSTALLDIR or resets it, wherever it
//   is, to InstallFolderSddl (folder.h): owner Administrators, protected,
//   SYSTEM and Administrators full control, Users and ACCOUNT read and
//   execute; what it holds (one level) that is owned by neither SYSTEM,
//   Administrators nor ACCOUNT gets its owner and access. A link (a
//   junction or a symbolic link) in its place fails the install.
//
// OstrelayWriteKey: deferred, no impersonation. Mark its data hidden
//   (type +8192) and list it in MsiHiddenProperties: it may hold the key.
//   CustomActionData: "ACCOUNT;key;KEY" (TASK_KEY) or "ACCOUNT;file;PATH"
//   (KEY_FILE, its full path; see SplitKeyData). Sequence after
//   OstrelayDataFolder, and not for a repair. When DATA\api-key exists it
//   is kept as it is and the log says so. Otherwise it writes an empty
//   DATA\api-key.rollback (there was no file), reads the key (from PATH as
//   SYSTEM: UTF-8 with or without a byte-order mark, or UTF-16 with one,
//   one line, the rules of ostrelay-key) and writes DATA\api-key (DPAPI
//   machine scope, protected access list granting ACCOUNT read). Fails
//   (1603) with a message that names the file and never the key.
// OstrelayKeyRollback: rollback, no impersonation; no data. Sequence it
//   right before OstrelayWriteKey and OstrelayMoveTaskKey (same condition). Puts back what
//   OstrelayWriteKey moved aside: an api-key.rollback with content replaces
//   api-key; an empty one means there was no file, so api-key is removed.
//   Without api-key.rollback it does nothing. Never fails.
// OstrelayKeyCommit: commit (type +512), no impersonation; no data.
//   Sequence it with OstrelayWriteKey (same condition). Removes
//   api-key.rollback. Never fails. (With rollback disabled by policy
//   Windows Installer runs no commit actions; the aside copy then stays,
//   protected like the key, until the next install or the uninstall.)
// OstrelayRemoveKey: deferred, no impersonation; no data. For the uninstall
//   (not the removal of an old version during an upgrade): removes
//   DATA\api-key and any api-key.rollback. A missing file is no error.
//   Never fails.
//
// OstrelayRemoveLastRun: deferred, no impersonation; no data. For the
//   uninstall, like OstrelayRemoveKey: removes the LastRun key and all it
//   holds. Never fails.
//
// OstrelayKeySources: immediate, before CheckSiteValues, condition NOT
//   REMOVE~="ALL". Sets OSTRELAY_KEY_FILE_FOUND=1 when DATA\api-key exists,
//   OSTRELAY_TASK_HAS_KEY=1 when the registered task "ostrelay" carries
//   -key in an Exec action's arguments (never the key itself), and
//   OSTRELAY_KEY_FILE_PATH to KEY_FILE read as SITES_FILE is (relative to
//   the MSI's folder). Never fails.
// OstrelayMoveTaskKey: deferred, no impersonation, after OstrelayWriteKey
//   and before RegisterTask; condition OSTRELAY_TASK_HAS_KEY on an install
//   or upgrade. CustomActionData: ACCOUNT, used when the task's principal
//   names no account that can be found. Takes -key VALUE off the task's
//   arguments (task_key.h); writes DATA\api-key from VALUE for the task's
//   account unless a key file exists (kept; as OstrelayWriteKey, with the
//   same rollback marker), logging "moved the API key from the task's
//   command line into FILE"; then registers the task again with the other
//   arguments, trigger, principal and settings as they were. A task that
//   cannot be registered again keeps -key (logged; ostrelay then uses -key).
//   Fails (1603) only when the key file cannot be written.
//
// OstrelaySitesFile: immediate, in InstallExecuteSequence before
//   CheckSiteValues (e.g. 800), condition SITES_FILE AND NOT REMOVE~="ALL".
//   Reads the properties SITES_FILE, ComputerName (else GetComputerNameW),
//   OriginalDatabase (a relative SITES_FILE is taken from the MSI's folder;
//   SourceDir when OriginalDatabase is empty). Reads the file (sites.h) and
//   picks the row whose computer column equals, ignoring ASCII case, the
//   ComputerName, the full DNS name (GetComputerNameExW,
//   ComputerNamePhysicalDnsFullyQualified, else PhysicalDnsHostname) or its
//   first label. From that row it sets SEGMENT_ID, CUSTOMER_ID, POSTCODE,
//   SERVICE_URL, PROXY_SOURCE and PROXY_AUTH (columns segment-id,
//   customer-id, postcode, service-url, proxy.source, proxy.auth), each
//   only when the property is empty and the cell is not: explicit
//   properties win. It sets nothing else. It logs the columns it ignored
//   and the count of other computers' rows it skipped.
//   Refusal (no row, a second row, this computer's row unreadable or its
//   service-url refused by ostrelay's address parser, a header fault, an
//   unclosed quote, an unreadable file): sets
//   OSTRELAY_REFUSED (when still empty) to "ostrelay: SITES_FILE PATH..."
//   naming the file and the line, sets no site property, and returns
//   success: the type 19 action RefuseSiteValues then stops the install.
//   The text is escaped for formatted text ([\[] and so on).
//
// OstrelayCheckAccess: immediate; never fails the install. Sequence it
//   after InstallFinalize (the event source is registered by then),
//   condition OSTRELAY_TASK AND NOT REMOVE~="ALL". Reads TASK_INPUT,
//   TASK_METADATA, TASK_ACCOUNT (empty: NETWORK SERVICE). For each file that
//   the account cannot read, that does not exist, or that cannot be checked,
//   writes one line in the install log and one Warning event, ID 110,
//   source "ostrelay", in the Application log (one insertion string: the
//   whole text). The check: AccessCheck by authz (AuthzAccessCheck) against
//   the file's security descriptor, for the account's SID with the groups
//   the account's token carries (AuthzInitializeContextFromSid; for NETWORK
//   SERVICE, or when the domain cannot be asked, the SID with Everyone,
//   Authenticated Users, Users and SERVICE). A file on a share (\\...) is
//   not checked (its access is judged by the server, for the computer's
//   account): one log line says so, no event. With OSTRELAY_NO_KEY set (the
//   task has no key source) it warns the same way, event 110: "the task has
//   no API key yet: run ostrelay-key import ..." (condition: OSTRELAY_TASK
//   OR OSTRELAY_NO_KEY).
#pragma once

#ifdef _WIN32
// msi.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <msi.h>
// clang-format on

extern "C" {
__declspec(dllexport) UINT __stdcall OstrelayDataFolder(MSIHANDLE session);
__declspec(dllexport) UINT __stdcall OstrelayWriteKey(MSIHANDLE session);
__declspec(dllexport) UINT __stdcall OstrelayKeyRollback(MSIHANDLE session);
__declspec(dllexport) UINT __stdcall OstrelayKeyCommit(MSIHANDLE session);
__declspec(dllexport) UINT __stdcall OstrelayRemoveKey(MSIHANDLE session);
__declspec(dllexport) UINT __stdcall OstrelaySitesFile(MSIHANDLE session);
__declspec(dllexport) UINT __stdcall OstrelayCheckAccess(MSIHANDLE session);
__declspec(dllexport) UINT __stdcall OstrelayInstallFolder(MSIHANDLE session);
__declspec(dllexport) UINT __stdcall OstrelayKeySources(MSIHANDLE session);
__declspec(dllexport) UINT __stdcall OstrelayMoveTaskKey(MSIHANDLE session);
__declspec(dllexport) UINT __stdcall OstrelayRemoveLastRun(MSIHANDLE session);
}
#endif
