// The launcher's check of the install folder before it starts the
// program: the program runs as the task's account and reads the key, so
// whoever could change the program or its settings could take both.
#pragma once

#include <string>

#include "base/error.h"

namespace ostrelay::access {

// Windows: reads the owner and access list of folder, and of ostrelay.exe,
// vqt-uk.id and ostrelay.properties in it (a file that is not there is
// fine: the folder's own check keeps others from adding it). Refused when
// anyone but Administrators, SYSTEM and TrustedInstaller owns one of them
// or may change it (write, append, delete, change of the access list or
// owner, generic write or all; for the folder also add a file or folder
// and delete a child). The error is one line: the path, the reason and the
// icacls command line that mends it (InstallFolderMend). POSIX: success
// (the launcher is Windows-only).
Status CheckInstallFolder(const std::string& folder);

// The command line that locks folder as the installer does: every file's
// owner Administrators, explicit entries dropped, then a protected list
// that gives Administrators and SYSTEM full control and Users read and
// execute, inherited by all that is inside. To be run as an administrator.
std::string InstallFolderMend(const std::string& folder);

}  // namespace ostrelay::access
