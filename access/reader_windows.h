// Windows only: an object's owner and access list as the entries that the
// judgements of judge.h and change.h take.
#pragma once

#include <string>

#include "access/judge.h"
#include "base/error.h"

namespace ostrelay::access {

// The owner and access list of an open file or folder (a HANDLE opened
// with READ_CONTROL), generic rights mapped with the file generic mapping.
// Errors name path: "GetSecurityInfo PATH: ..." when the system gives
// nothing, "PATH: its access list cannot be read" when an entry cannot be
// taken apart.
Result<Security> ReadSecurity(void* handle, const std::string& path);

// The same from a security descriptor in memory (a PSECURITY_DESCRIPTOR);
// path only names the object in an error.
Result<Security> SecurityFromDescriptor(void* descriptor, const std::string& path);

}  // namespace ostrelay::access
