// POSIX only: the facts that the judgements of judge.h take, as the
// system gives them.
#pragma once

#include <optional>
#include <string>

namespace ostrelay::access {

// The access ACL of an open file (system.posix_acl_access), when it has
// one.
std::optional<std::string> ReadAccessAcl(int fd);

}  // namespace ostrelay::access
