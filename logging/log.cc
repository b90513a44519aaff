#include "logging/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ostrelay::log {

std::string FormatLine(const platform::LocalTime& t, std::string_view message) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string line(stamp);
  line += message;
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void Print(std::string_view message) {
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  platform::WriteStderr(FormatLine(platform::Now(), message));
}

void Fatal(std::string_view message) {
  Print(message);
  std::exit(1);
}

}  // namespace ostrelay::log
