// FUZZ_CHECK: an invariant of a fuzz target. A violation prints the
// condition and a note and aborts, which libFuzzer reports as a crash and
// saves the input for.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond, note)                                             \
  do {                                                                     \
    if (!(cond)) ::ostrelay_fuzz::Fail(__FILE__, __LINE__, #cond, (note)); \
  } while (0)

namespace ostrelay_fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* cond, std::string_view note) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n  %.*s\n", file, line, cond,
               static_cast<int>(note.size()), note.data());
  std::abort();
}

// The input split at NUL bytes: argument vectors and several texts in one.
inline std::vector<std::string> SplitAtNul(std::string_view data) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t nul = data.find('\0');
    parts.emplace_back(data.substr(0, nul));
    if (nul == std::string_view::npos) return parts;
    data.remove_prefix(nul + 1);
  }
}

}  // namespace ostrelay_fuzz
