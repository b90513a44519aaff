/*
 * Turns plain values into the insertion strings of the launcher's events and into its log lines.
 * Nothing here keeps state, so the functions can be called in any order. Both event builders pass
 * the run's line through EventLine, and a status goes through StatusText in events and log lines
 * alike, so the two show it in the same form.
 */
#include "task/texts.h"

#include <cstdio>

#include "base/quote.h"
#include "task/run_output.h"

namespace ostrelay::task {
namespace {

std::string EventLine(std::string_view line) {
  const std::string_view message = MessageOf(line);
  return message.empty() ? "(no output)" : std::string(message);
}

// Rounds half up, since duration_cast alone cuts the fraction off: 125500 ms becomes 126 s, and
// 200 ms becomes 0 s.
std::chrono::seconds Rounded(std::chrono::milliseconds took) {
  return std::chrono::duration_cast<std::chrono::seconds>(took + std::chrono::milliseconds(500));
}

}  // namespace

Event FinalEvent(std::uint32_t status, std::chrono::milliseconds took, std::string_view line) {
  if (status == 0) {
    // The duration is used for status 0 alone; the error events carry the status in its place.
    return {
        kDeliveredEvent, EventLevel::kInformation, {DurationText(Rounded(took)), EventLine(line)}};
  }
  return {status == 1 ? kFailedEvent : kRefusedEvent,
          EventLevel::kError,
          {StatusText(status), EventLine(line)}};
}

Event RetryEvent(std::chrono::seconds wait, int next_run, int runs, std::string_view line) {
  return {kRetryEvent,
          EventLevel::kWarning,
          {DurationText(wait), std::to_string(next_run), std::to_string(runs), EventLine(line)}};
}

std::string StatusText(std::uint32_t status) {
  if (status <= 2) return std::to_string(status);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

std::string UtcOffsetText(int minutes) {
  const char sign = minutes < 0 ? '-' : '+';
  const int magnitude = minutes < 0 ? -minutes : minutes;
  char text[16];
  // The sign is split off first because / and % keep it: -570 gives 570, thus 9 and 30,
  // "UTC-09:30".
  std::snprintf(text, sizeof text, "UTC%c%02d:%02d", sign, magnitude / 60 % 100, magnitude % 60);
  return text;
}

std::string StartLine(std::string_view version, int run, int runs, int offset_minutes) {
  return "ostrelay-task " + std::string(version) + ", run " + std::to_string(run) + " of " +
         std::to_string(runs) + ", local time is " + UtcOffsetText(offset_minutes);
}

std::string RetryLine(std::chrono::seconds wait, int next_run, int runs) {
  return "Trying again in " + DurationText(wait) + " (run " + std::to_string(next_run) + " of " +
         std::to_string(runs) + ")";
}

std::string CrashLine(std::uint32_t status) {
  return "ostrelay.exe ended with exit code " + StatusText(status);
}

std::string PutOffLine(std::string_view reason) {
  return "Log not rotated, this run appends to it: " + std::string(reason);
}

std::string UnlockedFolderLine(std::string_view reason) {
  return "Not starting ostrelay.exe: " + std::string(reason);
}

}  // namespace ostrelay::task
