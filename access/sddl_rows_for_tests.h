// For tests only: a Security (judge.h) built from a descriptor written as
// SDDL, so that tables of cases read as Windows writes them. Not part of
// the product, which reads the entries from the system.
#pragma once

#include <string_view>

#include "access/judge.h"
#include "base/error.h"

namespace ostrelay::access {

// The owner ("O:") and access list ("D:") of sddl, aliases such as "BA"
// turned into SIDs (DU and DG, which depend on the domain, stay as they
// are), rights codes and generic rights mapped as the system reader maps
// them. No "D:" part, or "D:NO_ACCESS_CONTROL", gives has_list false.
// Error "its access list cannot be read" for a text that does not parse.
Result<Security> SecurityFromSddl(std::string_view sddl);

}  // namespace ostrelay::access
