// Before the API key file is read: the settings file names the service
// that the key is sent to, so another account that could change it (or
// the folder it lies in) could have the key sent to itself.
#pragma once

#include <string>

#include "base/error.h"

namespace ostrelay::access {

// Checks settings_path and folder (the executable's folder). POSIX: each
// owned by the running user or root, not writable by others, nor by the
// group unless the group has no member but the owner, nor through an ACL
// entry. Windows: each owned by Administrators, SYSTEM or the running
// account, and no change right (write, append, delete, change of the
// access list or owner) for Everyone, Users, Authenticated Users,
// INTERACTIVE or another wide group. The error is one line, such as "the
// settings file PATH may be changed by another account: its mode 0666
// lets others change it".
Status CheckSettingsAccess(const std::string& settings_path, const std::string& folder);

}  // namespace ostrelay::access
