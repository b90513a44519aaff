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

// Every substitution counts the reference it replaces and the text it puts
// in against this budget, for one expander. References that multiply (a
// value naming another twice, that one naming a third twice, ...) would
// otherwise take up to 2^64 substitutions and build texts as long; past the
// budget expansion fails with "expansion too large".
inline constexpr std::size_t kMaxSubstitutedBytes = std::size_t{16} << 20;

class Expander {
 public:
  // Both must outlive the expander.
  Expander(const StringMap<std::string>& entries, const EnvLookup& env);

  // Expands text with an empty chain (a settings file path).
  Result<std::string> ExpandText(std::string_view text);

  // Expands the value of key, an entry, as a lookup of it does: with a
  // chain that holds key alone.
  Result<std::string> ExpandEntry(const std::string& key);

 private:
  Status Expand(std::string_view text, std::string& out);
  Error Circular() const;

  const StringMap<std::string>& entries_;
  const EnvLookup& env_;
  std::vector<std::string> chain_;  // the names whose values are being expanded
  std::size_t substituted_ = 0;
};

}  // namespace ostrelay::settings
