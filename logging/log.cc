#include "logging/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

namespace ostrelay::log {
namespace {

struct Stamp {
  char text[32];
};

// "YYYY/MM/DD HH:MM:SS " without allocating.
Stamp FormatStamp(const platform::LocalTime& t) {
  Stamp s;
  std::snprintf(s.text, sizeof s.text, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return s;
}

}  // namespace

std::string FormatLine(const platform::LocalTime& t, std::string_view message) {
  std::string line(FormatStamp(t).text);
  line += message;
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void Print(std::string_view message) {
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  const platform::LocalTime now = platform::Now();
  try {
    platform::WriteStderr(FormatLine(now, message));
  } catch (const std::bad_alloc&) {
    // No memory for the whole line: its parts go out one after another.
    try {
      platform::WriteStderr(FormatStamp(now).text);
      platform::WriteStderr(message);
      if (message.empty() || message.back() != '\n') platform::WriteStderr("\n");
    } catch (const std::bad_alloc&) {
    }
  }
}

void Fatal(std::string_view message) {
  Print(message);
  std::exit(1);
}

}  // namespace ostrelay::log
