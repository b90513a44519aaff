#include "settings/settings.h"

#include <utility>

#include "base/out_of_memory.h"
#include "platform/platform.h"
#include "settings/expand.h"
#include "settings/parse.h"

namespace ostrelay::settings {

LookupResult SettingsMap::Lookup(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return {};
  const auto empty = empty_variables_.find(key);
  return {it->second, true, empty == empty_variables_.end() ? std::string() : empty->second};
}

Result<SettingsMap> ParseSettings(std::string_view text, EnvLookup env) {
  return CatchOutOfMemory([&]() -> Result<SettingsMap> {
    Result<RawEntries> parsed = ParseEntries(text);
    if (!parsed.ok()) return parsed.error();
    RawEntries& entries = parsed.value();

    // Every entry is expanded now, in file order, so that a lookup cannot fail.
    Expander expander(entries.values, env);
    for (const std::string* key : entries.order) {
      if (Status failed = expander.Verify(*key); !failed.ok()) return failed.error();
    }
    // The raw values are no longer needed: the entries take the expanded ones.
    SettingsMap map;
    for (auto& [key, value] : entries.values) {
      if (std::string empty = expander.EmptyVariable(key); !empty.empty()) {
        map.empty_variables_.emplace(key, std::move(empty));
      }
      value = expander.TakeValue(key);
    }
    map.values_ = std::move(entries.values);
    return map;
  });
}

Result<SettingsMap> LoadSettingsFile(const std::string& path) {
  return CatchOutOfMemory([&]() -> Result<SettingsMap> {
    const EnvLookup env = [](std::string_view name) {
      // No variable name holds a NUL; the system would see only the part before it.
      return name.find('\0') == std::string_view::npos ? platform::GetEnv(name) : std::string();
    };
    const StringMap<std::string> no_entries;
    Result<std::string> expanded = Expander(no_entries, env).ExpandText(path);
    if (!expanded.ok()) return expanded.error();
    Result<platform::Buffer> file = platform::ReadFile(expanded.value());
    if (!file.ok()) return file.error();
    return ParseSettings(file->view(), env);
  });
}

}  // namespace ostrelay::settings
