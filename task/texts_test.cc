/*
 * Compares the launcher's events and log lines with literal texts, so a change of wording,
 * rounding or number format fails here. The final events run through a table, one call for each
 * row; the other tests call the functions directly.
 */
#include "task/texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace ostrelay::task {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

// The durations cover rounding both ways: 3400 ms gives "3s", 125500 ms gives 126 s and so "2m6s",
// 200 ms gives "0s". Status 3 is the smallest that turns to hexadecimal, and the rows with an
// empty line expect the placeholder.
TEST(FinalEvent, PicksTheEventByStatus) {
  const struct {
    std::uint32_t status;
    milliseconds took;
    std::string line;
    unsigned id;
    EventLevel level;
    Strings strings;
  } cases[] = {
      {0,
       milliseconds(3400),
       "2026/12/16 02:30:04 Successfully uploaded file D:\\a to VQT UK\n",
       100,
       EventLevel::kInformation,
       {"3s", "Successfully uploaded file D:\\a to VQT UK"}},
      {0,
       milliseconds(125500),
       "Successfully uploaded",
       100,
       EventLevel::kInformation,
       {"2m6s", "Successfully uploaded"}},
      {0, milliseconds(200), "x", 100, EventLevel::kInformation, {"0s", "x"}},
      {1,
       milliseconds(0),
       "2026/12/16 02:30:04 Error: 'postcode' not found in file x",
       101,
       EventLevel::kError,
       {"1", "Error: 'postcode' not found in file x"}},
      {2,
       milliseconds(0),
       "flag provided but not defined: -x",
       102,
       EventLevel::kError,
       {"2", "flag provided but not defined: -x"}},
      {0xC0000005,
       milliseconds(0),
       "2026/12/16 02:30:04 Segment ID: 1",
       102,
       EventLevel::kError,
       {"0xC0000005", "Segment ID: 1"}},
      {3, milliseconds(0), "", 102, EventLevel::kError, {"0x00000003", "(no output)"}},
      {1, milliseconds(0), "", 101, EventLevel::kError, {"1", "(no output)"}},
  };
  for (const auto& c : cases) {
    const Event event = FinalEvent(c.status, c.took, c.line);
    // A mismatch does not end the loop, so the later rows are still checked. The status printed
    // with it points to the row; 0 and 1 occur in several rows, which the compared values tell
    // apart.
    EXPECT_EQ(event.id, c.id) << c.status;
    EXPECT_EQ(event.level, c.level) << c.status;
    EXPECT_EQ(event.strings, c.strings) << c.status;
  }
}

TEST(RetryEvent, NamesTheWaitTheRunAndTheCause) {
  const Event event = RetryEvent(
      seconds(600), 2, 3,
      "2026/12/16 02:30:04 Error getting upload details from cloud service: received 503 "
      "response from VQT service, but expected 200\n");
  EXPECT_EQ(event.id, 103u);
  EXPECT_EQ(event.level, EventLevel::kWarning);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // The order is that of %1 to %4 in the message, and the cause has lost its time stamp and its
  // line feed.
  EXPECT_EQ(event.strings, (Strings{"10m0s", "2", "3",
                                    "Error getting upload details from cloud service: received "
                                    "503 response from VQT service, but expected 200"}));
}

TEST(Texts, StatusesOffsetsAndLines) {
  EXPECT_EQ(StatusText(0), "0");
  EXPECT_EQ(StatusText(2), "2");
  EXPECT_EQ(StatusText(0xC0000409), "0xC0000409");
  // Small values are padded to eight digits.
  EXPECT_EQ(StatusText(255), "0x000000FF");
  EXPECT_EQ(UtcOffsetText(0), "UTC+00:00");
  EXPECT_EQ(UtcOffsetText(60), "UTC+01:00");
  EXPECT_EQ(UtcOffsetText(-300), "UTC-05:00");
  EXPECT_EQ(UtcOffsetText(330), "UTC+05:30");
  // The sign covers hours and minutes together: 570 minutes west is 9 hours 30.
  EXPECT_EQ(UtcOffsetText(-570), "UTC-09:30");
  // 845 is 14 * 60 + 5, so the minutes need their leading zero.
  EXPECT_EQ(UtcOffsetText(845), "UTC+14:05");
  EXPECT_EQ(StartLine("0.1.0", 1, 3, 60),
            "ostrelay-task 0.1.0, run 1 of 3, local time is UTC+01:00");
  EXPECT_EQ(RetryLine(seconds(60), 2, 3), "Trying again in 1m0s (run 2 of 3)");
  EXPECT_EQ(CrashLine(0xC0000005), "ostrelay.exe ended with exit code 0xC0000005");
}

}  // namespace
}  // namespace ostrelay::task
