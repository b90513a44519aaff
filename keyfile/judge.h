// The key file's access judgements live in access/judge.h; these names
// stay for the key file's callers.
#pragma once

#include "access/judge.h"

namespace ostrelay::keyfile {

using access::JudgePosix;
using access::PosixFacts;
using access::WideGroupName;

}  // namespace ostrelay::keyfile
