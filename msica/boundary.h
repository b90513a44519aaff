// The exception boundary of the DLL's exports: no exception reaches
// msiexec. Memory exhaustion goes through the project's own boundary
// (base/out_of_memory.h); any other exception is caught here. Either way
// the action ends with the failure status after one line in the log.
// Portable, so that the boundary itself is tested everywhere.
#pragma once

#include <exception>
#include <utility>

#include "base/out_of_memory.h"

namespace ostrelay::msica {

// The log line's text after an exception (log gets it without "ostrelay: ").
inline constexpr char kOutOfMemoryLine[] = "out of memory; the action stopped";
inline constexpr char kExceptionLine[] = "an unexpected error stopped the action";

// action() as it returns; when it throws, log(line) once and failure. log
// takes a const char* and must not throw (what it throws is swallowed).
template <typename Action, typename Log>
auto RunGuarded(Action&& action, Log&& log, decltype(action()) failure) noexcept
    -> decltype(action()) {
  const auto say = [&log](const char* line) noexcept {
    try {
      log(line);
    } catch (...) {  // Only the log line is lost.
    }
  };
  try {
    return CatchOutOfMemory(std::forward<Action>(action), [&] {
      say(kOutOfMemoryLine);
      return failure;
    });
  } catch (...) {
    say(kExceptionLine);
  }
  return failure;
}

}  // namespace ostrelay::msica
