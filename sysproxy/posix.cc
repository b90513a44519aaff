// POSIX systems keep no proxy settings of their own beyond the environment.
#include "sysproxy/lookup.h"

namespace ostrelay::sysproxy {

std::unique_ptr<SystemLookup> MakeSystemLookup() { return nullptr; }

}  // namespace ostrelay::sysproxy
