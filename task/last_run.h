// The record of the last run, which lets a monitoring tool see a site that
// has gone silent, and `ostrelay-task --status [HOURS]`, which reads it.
//
// Where it is kept (Windows): the key HKLM\SOFTWARE\VQT UK\ostrelay\LastRun
// (the 64-bit view), with the values
//   Time         REG_SZ     the end of the last run, ISO 8601 UTC
//                           ("2026-12-18T03:40:12Z")
//   Status       REG_DWORD  its exit status (a crash code as it was)
//   Line         REG_SZ     the line its event carried, without any secret
//   LastSuccess  REG_SZ     the end of the last run with status 0, same
//                           form; absent until there was one
// The launcher runs as the task's account, which must be able to write the
// key; Users may read it. The installer makes the key and removes the values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrelay::task {

inline constexpr std::string_view kLastRunKey = R"(SOFTWARE\VQT UK\ostrelay\LastRun)";
inline constexpr std::string_view kTimeValue = "Time";
inline constexpr std::string_view kStatusValue = "Status";
inline constexpr std::string_view kLineValue = "Line";
inline constexpr std::string_view kLastSuccessValue = "LastSuccess";

struct LastRun {
  std::string time;          // Time
  std::uint32_t status = 0;  // Status
  std::string line;          // Line
  std::string last_success;  // LastSuccess; empty: none (or, when written, unchanged)
  bool operator==(const LastRun&) const = default;
};

// "YYYY-MM-DDTHH:MM:SSZ" for seconds since 1970-01-01 00:00:00 UTC.
std::string UtcText(std::int64_t seconds);
// The seconds a UtcText stands for; nothing for any other text.
std::optional<std::int64_t> ParseUtcText(std::string_view text);

// line as it may be kept: a secret never is. The run's lines never hold the
// API key, but a line that quotes a command line might: everything from
// after the first "-key" is left out.
std::string WithoutSecret(std::string_view line);

// The record of a run that ended at now_seconds with status and line.
LastRun RecordOf(std::int64_t now_seconds, std::uint32_t status, std::string_view line);

// What --status prints and its exit status.
struct StatusReport {
  std::string line;
  int exit_status;
};

inline constexpr int kDefaultStatusHours = 26;

// One line from the record: "last success TIME (N h ago); last run TIME
// status S: LINE", "last success never; ..." without one. Exit status 0
// when the last success lies within hours of now, 1 otherwise, and 2 with
// "no run recorded" when there is no record.
StatusReport ReportStatus(const std::optional<LastRun>& run, std::int64_t now_seconds, int hours);

}  // namespace ostrelay::task
