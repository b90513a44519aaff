// The times are read by hand: one fixed shape, "YYYY-MM-DDTHH:MM:SSZ", the
// one this file writes, and nothing else is accepted.
#include "task/last_run.h"

#include <chrono>
#include <cstdio>

#include "base/ascii.h"
#include "task/run_output.h"
#include "task/texts.h"

namespace ostrelay::task {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// The number made of text's digits; text holds only digits.
int Number(std::string_view text) {
  // The callers pass at most four digits, so n can't overflow.
  int n = 0;
  for (const char c : text) n = n * 10 + (c - '0');
  return n;
}

// Whole hours, rounded down: 7199 seconds give "1 h ago". A time ahead of now gives 0 instead of a
// negative number.
std::string Ago(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  return std::to_string(seconds / 3600) + " h ago";
}

}  // namespace

std::string UtcText(std::int64_t seconds) {
  // floor rounds towards the past, which keeps in_day within 0 to 86399 before 1970 too: -1 gives
  // 1969-12-31 and 86399.
  const sys_days day = std::chrono::floor<days>(sys_days{} + std::chrono::seconds(seconds));
  const std::chrono::year_month_day date{day};
  const std::int64_t in_day = seconds - (day - sys_days{}).count() * 86400;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                static_cast<int>(in_day % 60));
  return text;
}

std::optional<std::int64_t> ParseUtcText(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    // This check must come before Number, which would turn any other character into a wrong value
    // without notice.
    if (kShape[i] == 'd' ? !ascii::IsDigit(text[i]) : text[i] != kShape[i]) return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(Number(text.substr(0, 4))),
                                         std::chrono::month(Number(text.substr(5, 2))),
                                         std::chrono::day(Number(text.substr(8, 2)))};
  const int hour = Number(text.substr(11, 2));
  const int minute = Number(text.substr(14, 2));
  const int second = Number(text.substr(17, 2));
  // ok() refuses dates the calendar doesn't have, such as month 13 or February 30. A second of 60
  // is refused too, so a leap second has no text here.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return (sys_days{date} - sys_days{}).count() * std::int64_t{86400} + hour * 3600 + minute * 60 +
         second;
}

std::string WithoutSecret(std::string_view line) {
  const std::size_t key = line.find("-key");
  if (key == std::string_view::npos) return std::string(line);
  // The 4 is the length of "-key", which is kept to show that something was cut.
  return std::string(line.substr(0, key + 4));
}

LastRun RecordOf(std::int64_t now_seconds, std::uint32_t status, std::string_view line) {
  LastRun run;
  run.time = UtcText(now_seconds);
  run.status = status;
  const std::string_view message = MessageOf(line);
  run.line = WithoutSecret(message.empty() ? "(no output)" : message);
  // Left empty after a failure, which tells the writer of the record to keep the earlier success.
  if (status == 0) run.last_success = run.time;
  return run;
}

StatusReport ReportStatus(const std::optional<LastRun>& run, std::int64_t now_seconds, int hours) {
  if (!run) return {"no run recorded", 2};
  std::string line = "last success ";
  bool recent = false;
  // An empty or malformed value gives nothing here and is reported as "never" with exit status 1.
  const std::optional<std::int64_t> success = ParseUtcText(run->last_success);
  if (success) {
    line += run->last_success + " (" + Ago(now_seconds - *success) + ")";
    // The bound is inclusive and counted in seconds, not in the rounded hours of the text. With 26
    // hours, 93600 seconds are recent and 93601 are not, though both read "26 h ago". A success
    // ahead of now gives a negative difference and counts as recent.
    recent = now_seconds - *success <= std::int64_t{hours} * 3600;
  } else {
    line += "never";
  }
  // Cut again on the way out, since the record may hold a line that RecordOf didn't write.
  line += "; last run " + run->time + " status " + StatusText(run->status) + ": " +
          WithoutSecret(run->line);
  return {line, recent ? 0 : 1};
}

}  // namespace ostrelay::task
