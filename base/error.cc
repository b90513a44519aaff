/*
 * Ends the process after one line on standard error, flushed before std::abort, which need not
 * flush streams.
 */
#include "base/error.h"

#include <cstdio>
#include <cstdlib>

namespace ostrelay::internal {

void Misuse(const char* what) {
  std::fprintf(stderr, "ostrelay: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace ostrelay::internal
