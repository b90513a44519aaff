#include "logging/log.h"

#include <cstdio>
#include <mutex>

#include "base/out_of_memory.h"

namespace ostrelay::logging {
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

// The line in its parts, one write each: for when there is no memory for
// the whole line.
void WriteParts(const Stamp& stamp, std::string_view message) {
  platform::WriteStderr(stamp.text);
  platform::WriteStderr(message);
  if (message.empty() || message.back() != '\n') platform::WriteStderr("\n");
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
  // Without memory for the whole line, its parts go out one after another;
  // without memory even for those (the Windows layer converts each text),
  // nothing.
  const auto parts = [&] {
    CatchOutOfMemory([&] { WriteParts(FormatStamp(now), message); }, [] {});
  };
  CatchOutOfMemory([&] { platform::WriteStderr(FormatLine(now, message)); }, parts);
}

}  // namespace ostrelay::logging
