// Memory exhaustion at a boundary. Inside a step, allocation failures
// travel as exceptions (std::bad_alloc, and std::length_error for a size
// past what a string or vector can hold); each boundary that returns an
// error value turns them into one here, and nowhere else.
#pragma once

#include <new>
#include <stdexcept>
#include <utility>

#include "base/error.h"

namespace ostrelay {

// Calls step() and returns what it returns; should it run out of memory,
// returns fallback() instead. The fallback runs after the exception is
// gone, so the memory it held is free again. Nothing else is caught.
template <typename Step, typename Fallback>
auto CatchOutOfMemory(Step&& step, Fallback&& fallback) -> decltype(step()) {
  try {
    return std::forward<Step>(step)();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::forward<Fallback>(fallback)();
}

// The same for a step that returns Status or Result<T>: memory exhaustion
// gives the error "out of memory".
template <typename Step>
auto CatchOutOfMemory(Step&& step) -> decltype(step()) {
  // The text fits a string's inline buffer: making it allocates nothing.
  return CatchOutOfMemory(std::forward<Step>(step), [] { return Error{"out of memory"}; });
}

}  // namespace ostrelay
