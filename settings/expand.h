// Resolution of ${NAME} references: a name is the key of an entry if the
// file has one, otherwise an environment variable (empty when unset).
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

 private:
  // A name expanded once: its text and the number of names that its
  // expansion puts on the chain, itself included.
  struct Resolved {
    std::string value;
    std::size_t height;
  };

  Status Expand(std::string_view text, std::string& out, std::size_t& height);
  Result<const Resolved*> Resolve(const std::string& name);
  Error Circular() const;

  const StringMap<std::string>& entries_;
  const EnvLookup& env_;
  std::vector<std::string> chain_;  // the names whose values are being expanded
  StringMap<Resolved> resolved_;
  std::size_t substituted_ = 0;
};

}  // namespace ostrelay::settings
