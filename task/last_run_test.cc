/*
 * These tests cover the last-run record as plain functions on values: the time text in both
 * directions, the cutting of a key, the making of a record and the report with its exit status.
 * The current time is an argument throughout, so no clock or registry is needed. Most of them use
 * the one moment 1'797'565'200, which the first table ties to its text.
 */
#include "task/last_run.h"

#include <gtest/gtest.h>

namespace ostrelay::task {
namespace {

TEST(LastRun, UtcTextBothWays) {
  // The two rows for 2000 lie 86401 seconds apart: the whole of February 29 and one second more,
  // so a calendar without that leap day fails. The 2100 row is beyond the range of a signed 32-bit
  // number.
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1'797'565'200, "2026-12-18T03:40:00Z"},
      {951'782'399, "2000-02-28T23:59:59Z"},
      {951'868'800, "2000-03-01T00:00:00Z"},
      {4'107'542'399, "2100-02-28T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UtcText(c.seconds), c.text);
    EXPECT_EQ(ParseUtcText(c.text), c.seconds) << c.text;
  }
}

TEST(LastRun, OnlyItsOwnShapeIsATime) {
  // Each text departs from the shape or the calendar in one respect. "+026" matters because many
  // number readers accept a sign; here the first character must be a digit. The texts that are too
  // short or too long already fail on their length.
  for (const char* text : {"", "2026-12-18T03:40:00", "2026-12-18 03:40:00Z",
                           "2026-12-18T03:40:00z", "2026-13-18T03:40:00Z", "2026-02-30T03:40:00Z",
                           "2026-12-18T24:00:00Z", "2026-12-18T03:60:00Z", "2026-12-18T03:40:60Z",
                           "+026-12-18T03:40:00Z", "2026-12-18T03:40:00Z ", "20261218T034000Z"}) {
    EXPECT_FALSE(ParseUtcText(text)) << text;
  }
}

// The cut goes by the characters "-key" alone, so "-keyfile" is cut as well: too much is dropped
// rather than too little.
TEST(LastRun, NoSecretIsKept) {
  const struct {
    const char* line;
    const char* kept;
  } cases[] = {
      {"Error: refused", "Error: refused"},
      {"ostrelay.exe -key s3cret -input x", "ostrelay.exe -key"},
      {"-key=s3cret", "-key"},
      {"a -keyfile b", "a -key"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutSecret(c.line), c.kept);
}

TEST(LastRun, TheRecordOfARun) {
  // The stamp at the front and the line end are gone from the kept line, and status 0 puts the
  // same time in both fields.
  EXPECT_EQ(RecordOf(1'797'565'200, 0, "2026/12/18 03:40:00 Successfully uploaded\r\n"),
            (LastRun{"2026-12-18T03:40:00Z", 0, "Successfully uploaded", "2026-12-18T03:40:00Z"}));
  EXPECT_EQ(RecordOf(1'797'565'200, 1, "2026/12/18 03:40:00 Error: x -key abc"),
            (LastRun{"2026-12-18T03:40:00Z", 1, "Error: x -key", ""}));
  // An empty line is replaced by "(no output)", so the record has a text even when a run crashed
  // without a word.
  EXPECT_EQ(RecordOf(1'797'565'200, 0xC0000005, ""),
            (LastRun{"2026-12-18T03:40:00Z", 0xC0000005, "(no output)", ""}));
}

TEST(LastRun, Report) {
  // The two rows with a success on 2026-12-17 mark the limit of 26 hours. 01:40:00 is exactly
  // 93600 seconds before now and gives 0; 01:39:59 is one second older and gives 1, with the same
  // "26 h ago". The first of them also shows that a crash in the last run doesn't change the exit
  // status while a success is recent enough.
  const std::int64_t now = 1'797'565'200;  // 2026-12-18T03:40:00Z
  const struct {
    std::optional<LastRun> run;
    int hours;
    std::string line;
    int exit_status;
  } cases[] = {
      {std::nullopt, 26, "no run recorded", 2},
      {LastRun{"2026-12-18T03:39:00Z", 0, "Successfully uploaded", "2026-12-18T03:39:00Z"}, 26,
       "last success 2026-12-18T03:39:00Z (0 h ago); last run 2026-12-18T03:39:00Z status 0: "
       "Successfully uploaded",
       0},
      {LastRun{"2026-12-18T03:39:00Z", 1, "Error", ""}, 26,
       "last success never; last run 2026-12-18T03:39:00Z status 1: Error", 1},
      {LastRun{"2026-12-18T03:39:00Z", 0xC0000005, "(no output)", "2026-12-17T01:40:00Z"}, 26,
       "last success 2026-12-17T01:40:00Z (26 h ago); last run 2026-12-18T03:39:00Z status "
       "0xC0000005: (no output)",
       0},
      {LastRun{"2026-12-18T03:39:00Z", 1, "Error", "2026-12-17T01:39:59Z"}, 26,
       "last success 2026-12-17T01:39:59Z (26 h ago); last run 2026-12-18T03:39:00Z status 1: "
       "Error",
       1},
      // A success ahead of the clock (the clock was set back) counts.
      {LastRun{"2026-12-18T05:00:00Z", 0, "ok", "2026-12-18T05:00:00Z"}, 0,
       "last success 2026-12-18T05:00:00Z (0 h ago); last run 2026-12-18T05:00:00Z status 0: ok",
       0},
      // A value that is not a time is no success; a secret written by hand
      // into the record is not shown.
      {LastRun{"2026-12-18T03:39:00Z", 1, "x -key s3cret", "yesterday"}, 26,
       "last success never; last run 2026-12-18T03:39:00Z status 1: x -key", 1},
  };
  for (const auto& c : cases) {
    const StatusReport report = ReportStatus(c.run, now, c.hours);
    EXPECT_EQ(report.line, c.line);
    EXPECT_EQ(report.exit_status, c.exit_status) << c.line;
  }
}

}  // namespace
}  // namespace ostrelay::task
