/*
 * Two whole numbers are taken from the settings map, each checked against its own range. The
 * result starts with the defaults of RetrySettings, and a field is overwritten only by a value
 * that passed, so a bad value for one key leaves the other in force.
 */
#include "task/retry_settings.h"

#include <charconv>

#include "base/quote.h"

namespace ostrelay::task {
namespace {

void ReadKey(const settings::SettingsMap& map, std::string_view path, std::string_view key, int low,
             int high, int& value, std::vector<std::string>& notes) {
  const settings::LookupResult found = map.Lookup(key);
  if (!found.found) return;
  const std::string& text = found.value;
  int number = 0;
  const char* end = text.data() + text.size();
  // Nine digits stay below one thousand million and fit an int; leading zeros count towards the
  // nine.
  const bool digits = !text.empty() && text.size() <= 9 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (digits && std::from_chars(text.data(), end, number).ptr == end && number >= low &&
      number <= high) {
    value = number;
    return;
  }
  // value is still untouched here, so the note names the default that stays in use.
  notes.push_back("Invalid value " + Quote(text) + " for property " + std::string(key) +
                  " in file " + std::string(path) + ", accepted values: " + std::to_string(low) +
                  " to " + std::to_string(high) + "; using " + std::to_string(value));
}

}  // namespace

RetrySettings ReadRetrySettings(const settings::SettingsMap& map, std::string_view path,
                                std::vector<std::string>& notes) {
  RetrySettings chosen;
  ReadKey(map, path, "task.retries", 0, 5, chosen.retries, notes);
  ReadKey(map, path, "task.retry-delay", 60, 3600, chosen.delay_seconds, notes);
  return chosen;
}

}  // namespace ostrelay::task
