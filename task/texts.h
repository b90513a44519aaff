// What the launcher says: its events (the texts are in the message table of
// cmd/ostrelay-task/messages.mc; these are their insertion strings) and its
// own lines in the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrelay::task {

enum class EventLevel { kInformation, kWarning, kError };

struct Event {
  unsigned id;
  EventLevel level;
  std::vector<std::string> strings;  // %1, %2, ... of the message
};

inline constexpr unsigned kDeliveredEvent = 100;  // "ostrelay delivered in %1: %2"
inline constexpr unsigned kFailedEvent = 101;     // "ostrelay ended with status %1: %2"
inline constexpr unsigned kRefusedEvent = 102;    // the same text, status 2 or a crash
inline constexpr unsigned kRetryEvent = 103;
// 103: "ostrelay ended with status 1 and tries again in %1 (run %2 of %3): %4"

// The event that ends the task: 100 for status 0 with the run's duration,
// 101 for status 1, 102 for any other status; line is the run's own line
// (a time stamp is left out; "(no output)" when empty).
Event FinalEvent(std::uint32_t status, std::chrono::milliseconds took, std::string_view line);

// Event 103: the run failed with line, and run next_run of runs follows after
// wait.
Event RetryEvent(std::chrono::seconds wait, int next_run, int runs, std::string_view line);

// An exit status as events and lines show it: 0, 1 and 2 in decimal, any
// other (a crash, such as 0xC0000005) in hexadecimal.
std::string StatusText(std::uint32_t status);

// "UTC+01:00", "UTC-05:30", "UTC+00:00" for an offset in minutes east of UTC.
std::string UtcOffsetText(int minutes);

// The first line of each run in the log.
std::string StartLine(std::string_view version, int run, int runs, int offset_minutes);

// The line before the wait for the next run.
std::string RetryLine(std::chrono::seconds wait, int next_run, int runs);

// The line after a run that ended with a status other than 0, 1 or 2.
std::string CrashLine(std::uint32_t status);

// The line when the log's rotation waits for a later run; reason names the
// file in the way.
std::string PutOffLine(std::string_view reason);

// The line (and the text of event 102) when the install folder may be
// changed by others; reason says what is wrong and how to mend it.
std::string UnlockedFolderLine(std::string_view reason);

}  // namespace ostrelay::task
