// The settings file reader: line-oriented key-value files with backslash
// escapes and ${NAME} references to other keys and environment variables.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "settings/string_map.h"

namespace ostrelay::settings {

// A variable's value, empty when unset.
using EnvLookup = std::function<std::string(std::string_view name)>;

struct LookupResult {
  std::string value;
  bool found = false;
  // The first environment variable that the value's expansion used while
  // it was empty or unset (directly or through other keys); empty when none.
  std::string empty_variable;
};

// The entries of one file. Immutable after the load.
class SettingsMap {
 public:
  // The value of key with its references resolved; empty and not found for
  // a key the map lacks. Never fails: the load verified every entry.
  LookupResult Lookup(std::string_view key) const;

 private:
  friend Result<SettingsMap> ParseSettings(std::string_view text, EnvLookup env);

  // Every key with its value already expanded: the load resolves each entry
  // once, against the environment as it was then.
  StringMap<std::string> values_;
  // The keys whose expansion used an empty variable, with its name.
  StringMap<std::string> empty_variables_;
};

// Parses text into a map and verifies every entry against env.
// Pure: no file or environment access beyond env. Here and in
// LoadSettingsFile, memory exhaustion is the error "out of memory".
Result<SettingsMap> ParseSettings(std::string_view text, EnvLookup env);

// Expands the path, reads the file and parses it, using the process
// environment.
Result<SettingsMap> LoadSettingsFile(const std::string& path);

}  // namespace ostrelay::settings
