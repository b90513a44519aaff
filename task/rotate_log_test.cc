// The log's rotation as the launcher carries it out: all or nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "task/fake_system.h"
#include "task/rotation.h"
#include "task/run.h"

namespace ostrelay::task {
namespace {

using testing::FakeSystem;

// Must be the path that FakeSystem::kLogs leads to, since the last test has the launcher find the
// log by itself.
const std::string kLog = "C:\\logs\\ostrelay.log";

std::string Numbered(int n) { return kLog + "." + std::to_string(n); }

// A full log and .1 to .5, each with its own content.
FakeSystem FullLogs() {
  // The log has exactly kRotateAt bytes, the smallest size that rotates. The distinct "old n"
  // texts let a test follow each file to its new name.
  FakeSystem system;
  system.files[kLog] = std::string(kRotateAt, 'x');
  for (int n = 1; n <= kKeptLogs; ++n) system.files[Numbered(n)] = "old " + std::to_string(n);
  return system;
}

// Every content held by the log or one of its older files.
std::vector<std::string> Contents(FakeSystem& system) {
  // Sorted and without names, so comparing two results shows whether a content was lost or
  // doubled, not where it lies. The lookup uses find because [] would create the missing files.
  std::vector<std::string> contents;
  for (int n = 0; n <= kKeptLogs; ++n) {
    const auto it = system.files.find(n == 0 ? kLog : Numbered(n));
    if (it != system.files.end()) contents.push_back(it->second);
  }
  std::sort(contents.begin(), contents.end());
  return contents;
}

TEST(RotateLog, AllOrNothing) {
  // Each row blocks one place in the chain. Even .5, the last to be touched by name but the first
  // to be replaced, must stop the rotation before any file moves.
  const struct {
    const char* name;
    std::vector<int> held;     // 0: the log itself
    std::vector<int> folders;  // in place of a file
    std::string error;
  } cases[] = {
      {"the log held open", {0}, {}, "open C:\\logs\\ostrelay.log: in use"},
      {".1 held open", {1}, {}, "open C:\\logs\\ostrelay.log.1: in use"},
      {".3 held open", {3}, {}, "open C:\\logs\\ostrelay.log.3: in use"},
      {".5 held open (it would be replaced)", {5}, {}, "open C:\\logs\\ostrelay.log.5: in use"},
      {"a folder named .1", {}, {1}, "C:\\logs\\ostrelay.log.1 is a folder"},
      {"a folder named .5", {}, {5}, "C:\\logs\\ostrelay.log.5 is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system = FullLogs();
    for (const int n : c.held) system.held.insert(n == 0 ? kLog : Numbered(n));
    for (const int n : c.folders) {
      // The file makes way for the folder, so this content is already missing when before is
      // taken.
      system.files.erase(Numbered(n));
      system.folders.insert(Numbered(n));
    }
    const std::vector<std::string> before = Contents(system);
    const Status rotated = RotateLog(system, kLog);
    ASSERT_FALSE(rotated.ok());
    EXPECT_EQ(rotated.error().text, c.error);
    EXPECT_EQ(Contents(system), before);
    // Contents ignores names, so the log's own place is checked separately.
    EXPECT_EQ(system.files[kLog], std::string(kRotateAt, 'x'));

    // A later run, with the file let go, rotates.
    system.held.clear();
    // Removing the folder leaves a gap at that number, and the rotation must succeed with it.
    for (const int n : c.folders) system.folders.erase(Numbered(n));
    ASSERT_TRUE(RotateLog(system, kLog).ok());
    EXPECT_FALSE(system.files.contains(kLog));
    EXPECT_EQ(system.files[Numbered(1)], std::string(kRotateAt, 'x'));
  }
}

TEST(RotateLog, AtTheBoundEachFileMovesUpAndTheOldestGoes) {
  FakeSystem system = FullLogs();
  ASSERT_TRUE(RotateLog(system, kLog).ok());
  EXPECT_FALSE(system.files.contains(kLog));
  EXPECT_EQ(system.files[Numbered(1)], std::string(kRotateAt, 'x'));
  for (int n = 2; n <= kKeptLogs; ++n) {
    EXPECT_EQ(system.files[Numbered(n)], "old " + std::to_string(n - 1));
  }
  EXPECT_FALSE(system.files.contains(Numbered(6)));
}

TEST(RotateLog, BelowTheBoundNothingMoves) {
  FakeSystem system = FullLogs();
  system.files[kLog].pop_back();
  // The log is also held, so the rotation would fail if it tried to check or move it; success
  // shows that the size is looked at first.
  system.held.insert(kLog);
  EXPECT_TRUE(RotateLog(system, kLog).ok());
  EXPECT_EQ(system.files[kLog].size(), kRotateAt - 1);
}

// The lowest gap takes up the shift: .1 moves to .2 and the log to .1, while .3 and .5 stay where
// they are and .4 stays empty. No old content has to be dropped.
TEST(RotateLog, GapsArePassedOver) {
  FakeSystem system = FullLogs();
  system.files.erase(Numbered(2));
  system.files.erase(Numbered(4));
  ASSERT_TRUE(RotateLog(system, kLog).ok());
  EXPECT_EQ(system.files[Numbered(1)], std::string(kRotateAt, 'x'));
  EXPECT_EQ(system.files[Numbered(2)], "old 1");
  EXPECT_EQ(system.files[Numbered(3)], "old 3");
  EXPECT_EQ(system.files[Numbered(5)], "old 5");
  EXPECT_FALSE(system.files.contains(Numbered(4)));
}

TEST(RotateLog, AMoveThatFailsAllTheSameStopsTheRest) {
  // Taken between the check and the move: the moves before it are made,
  // none after it, and nothing is replaced that was not moved first.
  FakeSystem system = FullLogs();
  // The moves run from the oldest file down: .4 to .5, .3 to .4, then .2 to .3, which fails. That
  // leaves .3 empty and .2, .1 and the log in place.
  system.move_fails.insert(Numbered(2));
  const Status rotated = RotateLog(system, kLog);
  ASSERT_FALSE(rotated.ok());
  EXPECT_EQ(rotated.error().text, "move C:\\logs\\ostrelay.log.2: in use");
  EXPECT_EQ(system.files[Numbered(5)], "old 4");
  EXPECT_EQ(system.files[Numbered(4)], "old 3");
  EXPECT_FALSE(system.files.contains(Numbered(3)));
  EXPECT_EQ(system.files[Numbered(2)], "old 2");
  EXPECT_EQ(system.files[Numbered(1)], "old 1");
  EXPECT_EQ(system.files[kLog], std::string(kRotateAt, 'x'));

  // The next run moves into the gap and rotates; nothing is lost but the
  // oldest file, which the first run replaced.
  system.move_fails.clear();
  // With the gap at .3, only .2, .1 and the log move up; .4 and .5 keep what the first attempt
  // gave them.
  ASSERT_TRUE(RotateLog(system, kLog).ok());
  EXPECT_EQ(system.files[Numbered(1)], std::string(kRotateAt, 'x'));
  EXPECT_EQ(system.files[Numbered(2)], "old 1");
  EXPECT_EQ(system.files[Numbered(3)], "old 2");
  EXPECT_EQ(system.files[Numbered(4)], "old 3");
  EXPECT_EQ(system.files[Numbered(5)], "old 4");
}

// A log that can't be rotated must not stop the upload run: it goes ahead, its status is returned,
// and its output is appended to the full log.
TEST(RotateLog, TheLauncherSaysWhichFileIsHeldAndAppends) {
  FakeSystem system = FullLogs();
  system.held.insert(kLog);
  // One successful run is enough, since a further start would find the script empty.
  system.script = {{0, "2026/12/18 03:00:01 done\n", std::nullopt}};
  EXPECT_EQ(task::Run(system, {"t"}, {"9.9.9"}), 0);
  // The first stamp follows the last x directly because the full log has no line end. "1 of 3" is
  // the first try plus the two default retries, as no settings file was put in files, and
  // UTC+01:00 comes from the fake's offset of 60 minutes.
  EXPECT_EQ(system.files[kLog],
            std::string(kRotateAt, 'x') + std::string(FakeSystem::kStamp) +
                "ostrelay-task 9.9.9, run 1 of 3, local time is UTC+01:00\n" +
                std::string(FakeSystem::kStamp) +
                "Log not rotated, this run appends to it: open C:\\logs\\ostrelay.log: in use\n"
                "2026/12/18 03:00:01 done\n");
  // The oldest file is still there, so no move was made before the held log was noticed.
  EXPECT_EQ(system.files[Numbered(5)], "old 5");
}

}  // namespace
}  // namespace ostrelay::task
