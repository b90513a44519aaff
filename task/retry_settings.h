// The launcher's two keys in ostrelay.properties: how often a run that failed
// for a passing cause is tried again, and how long it waits before each
// further try.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace ostrelay::task {

struct RetrySettings {
  int retries = 2;          // task.retries: further tries, 0 to 5
  int delay_seconds = 600;  // task.retry-delay: seconds, 60 to 3600
};

// The keys from map (loaded from path); an absent key gives its default. A
// value that is not a whole number in range (decimal digits only, no blanks)
// gives the default too, and a line in notes that names the key, the value,
// the file, the accepted range and the value used.
RetrySettings ReadRetrySettings(const settings::SettingsMap& map, std::string_view path,
                                std::vector<std::string>& notes);

}  // namespace ostrelay::task
