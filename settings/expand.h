// Resolution of ${NAME} references: a name is the key of an entry if the
// file has one, otherwise an environment variable (empty when unset). Each
// expansion also tells the first variable it met empty or unset, so that a
// caller can refuse a value that was built on one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "settings/settings.h"
#include "settings/string_map.h"

namespace ostrelay::settings {

// The text of each substitution counts against this budget, for one
// expander. References that multiply (a value naming another twice, that
// one naming a third twice, ...) would otherwise build texts of up to 2^64
// bytes; past the budget expansion fails with "expansion too large".
inline constexpr std::size_t kMaxSubstitutedBytes = std::size_t{16} << 20;

class Expander {
 public:
  // Both must outlive the expander.
  Expander(const StringMap<std::string>& entries, const EnvLookup& env);

  // Expands text with an empty chain (a settings file path).
  Result<std::string> ExpandText(std::string_view text);

  // Expands the value of key as a lookup of it does, with a chain that holds
  // key alone, and keeps the result for TakeValue.
  Status Verify(const std::string& key);

  // The expanded value of a key that Verify accepted; call once per key.
  std::string TakeValue(const std::string& key);

  // The first environment variable, empty or unset, that the expansion of
  // a key that Verify accepted used; empty when it used none.
  std::string EmptyVariable(const std::string& key) const;

 private:
  // A name expanded once: its text, the number of names that its expansion
  // puts on the chain (itself included), and the first empty variable its
  // expansion used.
  struct Resolved {
    std::string value;
    std::size_t height = 0;
    std::string empty_variable;
  };

  // Expands text into the value, height and empty variable of into.
  Status Expand(std::string_view text, Resolved& into);
  Result<const Resolved*> Resolve(const std::string& name);
  Error Circular() const;

  const StringMap<std::string>& entries_;
  const EnvLookup& env_;
  std::vector<std::string> chain_;  // the names whose values are being expanded
  StringMap<Resolved> resolved_;
  std::size_t substituted_ = 0;
};

}  // namespace ostrelay::settings
