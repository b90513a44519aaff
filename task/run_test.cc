/*
 * Runs the whole launcher against a FakeSystem and compares what it leaves behind: exit status,
 * log text, events, waits, command lines and the record. A test sets up files, errors and a script
 * of runs, each with an exit status, output and an optional cause text, then calls Launch and
 * reads the results from the same object. The tests cover the retry loop, what stops a task before
 * its first run, the recording of runs and the --status report.
 */
#include "task/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "task/fake_system.h"

namespace ostrelay::task {
namespace {

using testing::FakeSystem;
using testing::ScriptedRun;

// Not the default of 1000 ms, so a wait that ignored RunOptions::delay_unit would show.
constexpr std::chrono::milliseconds kUnit{7};
const std::string kCauseFile = "C:\\logs\\ostrelay.cause";
const std::string kSettings = "C:\\site\\ostrelay.properties";

// The first argument stands for the launcher's own name and is not passed on; the exe gets the
// rest.
int Launch(FakeSystem& system,
           const std::vector<std::string>& args = {"ostrelay-task.exe", "-key", "k"}) {
  return task::Run(system, args, {"9.9.9", kUnit});
}

std::vector<unsigned> Ids(const std::vector<Event>& events) {
  std::vector<unsigned> ids;
  ids.reserve(events.size());
  for (const Event& e : events) ids.push_back(e.id);
  return ids;
}

// A line as the launcher itself logs it, with the fake clock's stamp in front and a line feed
// behind.
std::string Stamped(std::string_view message) {
  return std::string(FakeSystem::kStamp) + std::string(message) + "\n";
}

// The line that opens each run in the log. Without a settings file runs is 3, the first try and
// two retries.
std::string Start(int run, int runs) {
  return Stamped("ostrelay-task 9.9.9, run " + std::to_string(run) + " of " + std::to_string(runs) +
                 ", local time is UTC+01:00");
}

const std::string kRefused =
    "2026/12/18 03:00:01 Error getting upload details from cloud service: connection refused\n";
const std::string kDelivered = "2026/12/18 03:00:02 Successfully uploaded file x to VQT UK\n";
const std::string kUnauthorized =
    "2026/12/18 03:00:01 Error getting upload details from cloud service: received 401\n";

// The loop's decisions: which runs follow which, how it ends, what events
// it reports and how long it waits.
TEST(TaskRun, RetriesOnlyAfterAPassingCause) {
  const ScriptedRun ok{0, kDelivered, "none"};
  const ScriptedRun refused{1, kRefused, "connect"};
  // Each row gives one way through the loop. With task.retries=1 there are 2 runs: after the first
  // failure 1 < 2 holds, so event 103 and a wait follow; after the second 2 < 2 does not, so event
  // 101 ends the task. Only status 1 with a transient class is tried again, so status 2 and the
  // crash code stay final even with "connect" in the cause file.
  const struct {
    const char* name;
    std::string settings;  // empty: no ostrelay.properties
    std::vector<ScriptedRun> script;
    int exit_status;
    std::vector<unsigned> events;
    std::size_t waits;
  } cases[] = {
      {"delivered at once", "", {ok}, 0, {100}, 0},
      {"a passing failure, then delivered", "", {refused, ok}, 0, {103, 100}, 1},
      {"busy twice, then delivered",
       "",
       {{1, kRefused, "service-busy"}, refused, ok},
       0,
       {103, 103, 100},
       2},
      {"tries end after task.retries", "task.retries=1\n", {refused, refused}, 1, {103, 101}, 1},
      {"no retries at all", "task.retries=0\n", {refused}, 1, {101}, 0},
      {"a refused key is final", "", {{1, kUnauthorized, "service-refused"}}, 1, {101}, 0},
      {"each class that is not transient is final", "", {{1, kRefused, "tls"}}, 1, {101}, 0},
      {"no cause file is final", "", {{1, kRefused, std::nullopt}}, 1, {101}, 0},
      {"a cause file that names no class is final",
       "",
       {{1, kRefused, "connect-ish\n"}},
       1,
       {101},
       0},
      {"an empty cause file is final", "", {{1, kRefused, ""}}, 1, {101}, 0},
      {"a class with its line end passes",
       "",
       {{1, kRefused, "timeout\r\n"}, ok},
       0,
       {103, 100},
       1},
      {"status 2 is final whatever the class",
       "",
       {{2, "flag provided\n", "connect"}},
       2,
       {102},
       0},
      {"a crash code is final",
       "",
       {{0xC0000005, "", "connect"}},
       static_cast<int>(0xC0000005),
       {102},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    if (!c.settings.empty()) system.files[kSettings] = c.settings;
    system.script.assign(c.script.begin(), c.script.end());
    EXPECT_EQ(Launch(system), c.exit_status);
    EXPECT_EQ(Ids(system.events), c.events);
    EXPECT_EQ(system.waits.size(), c.waits);
    // A run left in the script means that the launcher gave up too early.
    EXPECT_TRUE(system.script.empty()) << system.script.size() << " runs not made";
    // The file has to be gone before each run, or a run that wrote no class would be judged by the
    // one before it.
    for (std::size_t i = 0; i < system.cause_present.size(); ++i) {
      EXPECT_FALSE(system.cause_present[i]) << "the cause file was there before run " << i + 1;
    }
  }
}

TEST(TaskRun, ALeftoverCauseThatCannotBeRemovedIsNotTrusted) {
  FakeSystem system;
  // The run below writes no class, so this old "connect" is still in the file when it ends. Launch
  // knows from the failed removal that the class may be stale and does not read it; otherwise
  // event 103 and a second run would follow.
  system.files[kCauseFile] = "connect";
  system.remove_fails.insert(kCauseFile);
  system.script = {{1, kRefused, std::nullopt}};
  EXPECT_EQ(Launch(system), 1);
  EXPECT_EQ(Ids(system.events), (std::vector<unsigned>{101}));
}

TEST(TaskRun, ARetryAndADeliveryInTheLogAndTheEvents) {
  FakeSystem system;
  system.files[kSettings] = "task.retry-delay=90\n";
  system.script = {{1, kRefused, "connect"}, {0, kDelivered, "none"}};
  EXPECT_EQ(Launch(system), 0);
  EXPECT_EQ(system.command_lines, std::vector<std::string>(2, "\"C:\\site\\ostrelay.exe\" -key k"));
  // The exe's output is copied as it came, between the launcher's own stamped lines. The retry
  // line names the run to come, 2 of 3, and comes before the wait.
  EXPECT_EQ(system.Log(), Start(1, 3) + kRefused + Stamped("Trying again in 1m30s (run 2 of 3)") +
                              Start(2, 3) + kDelivered);
  ASSERT_EQ(system.events.size(), 2u);
  EXPECT_EQ(system.events[0].level, EventLevel::kWarning);
  // The strings are the wait, the next run, the number of runs and the failure's message without
  // its stamp.
  EXPECT_EQ(system.events[0].strings,
            (std::vector<std::string>{"1m30s", "2", "3",
                                      "Error getting upload details from cloud service: "
                                      "connection refused"}));
  EXPECT_EQ(system.events[1].strings,
            (std::vector<std::string>{"2s", "Successfully uploaded file x to VQT UK"}));
  // The wait is 90 units of 7 ms, 630 ms in all, while the texts say 1m30s: they are made from the
  // configured seconds, not from delay_unit.
  EXPECT_EQ(system.waits, std::vector<std::chrono::milliseconds>{kUnit * 90});
}

TEST(TaskRun, TheEventCarriesTheLastLoggedLine) {
  // Status 2 takes the first line of the output, the others the last stamped line, or the last
  // line when none has a stamp. The message is the last of the event's strings, with "(no output)"
  // in place of an empty one.
  const struct {
    std::uint32_t status;
    std::string output;
    std::string line;
  } cases[] = {
      // A trailing unstamped line is not the error.
      {1,
       "2026/12/18 03:00:01 Error reading identity file: circular reference\n"
       "customer-id=${segment-id}\n",
       "Error reading identity file: circular reference"},
      {1, "", "(no output)"},
      {1, "no stamp at all\n", "no stamp at all"},
      {0xC0000005, "2026/12/18 03:00:01 Reading\nhalf a li", "Reading"},
      // A command-line mistake: the first line, the usage text after it.
      {2, "flag provided but not defined: -x\nUsage of ostrelay.exe:\n",
       "flag provided but not "
       "defined: -x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    FakeSystem system;
    // Without a cause text a status of 1 is final too, so each case ends after one run with
    // exactly one event.
    system.script = {{c.status, c.output, std::nullopt}};
    Launch(system);
    ASSERT_EQ(system.events.size(), 1u);
    EXPECT_EQ(system.events[0].strings.back(), c.line);
  }
}

TEST(TaskRun, ItsOwnLinesStartOnANewLine) {
  FakeSystem system;
  // The output stops in the middle of a line, as it may when the exe crashes.
  system.script = {{0xC0000005, "2026/12/18 03:00:01 Reading\nhalf a line", std::nullopt}};
  EXPECT_EQ(Launch(system), static_cast<int>(0xC0000005));
  // The line feed after "half a line" is the launcher's: Log::Line adds it because the last byte
  // written was not one. Without it the stamp would stand in the middle of the exe's text.
  EXPECT_EQ(system.Log(), Start(1, 3) + "2026/12/18 03:00:01 Reading\nhalf a line\n" +
                              Stamped("ostrelay.exe ended with exit code 0xC0000005"));
  EXPECT_EQ(system.events[0].strings, (std::vector<std::string>{"0xC0000005", "Reading"}));
}

TEST(TaskRun, WhatEndsTheTaskBeforeARun) {
  // What goes wrong before the log is open can only be told on standard error; later failures go
  // to the log. The folder check has an event id of its own, 102, though the exit status is 1 in
  // every case.
  const struct {
    const char* name;
    void (*set_up)(FakeSystem&);
    unsigned event;
    std::string line;
    bool on_stderr;  // rather than in the log
  } cases[] = {
      {"the log cannot be opened", [](FakeSystem& s) { s.log_error = "open C:\\logs\\x: denied"; },
       101, "Error opening the log: open C:\\logs\\x: denied", true},
      {"the exe cannot be started", [](FakeSystem& s) { s.start_error = "not found"; }, 101,
       "Error starting C:\\site\\ostrelay.exe: not found", false},
      {"others may change the install folder",
       [](FakeSystem& s) {
         s.install_error = "C:\\site\\ostrelay.exe: Users may change it; to mend it: icacls";
       },
       102,
       "Not starting ostrelay.exe: C:\\site\\ostrelay.exe: Users may change it; to mend it: icacls",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    c.set_up(system);
    EXPECT_EQ(Launch(system), 1);
    ASSERT_EQ(system.events.size(), 1u);
    EXPECT_EQ(system.events[0].id, c.event);
    EXPECT_EQ(system.events[0].level, EventLevel::kError);
    // The first string is the launcher's exit status, also where the event id is 102.
    EXPECT_EQ(system.events[0].strings, (std::vector<std::string>{"1", c.line}));
    if (c.on_stderr) {
      EXPECT_EQ(system.err, c.line + "\n");
    } else {
      // The start line is written before the folder check and before the exe is started, so it
      // precedes either error.
      EXPECT_EQ(system.Log(), Start(1, 3) + Stamped(c.line));
    }
    // Refuse records a status of 1 even though no run took place, so that --status can tell of it
    // later.
    ASSERT_TRUE(system.record);
    EXPECT_EQ(system.record->status, 1u);
  }
}

TEST(TaskRun, TheFolderCheckComesBeforeAnyRun) {
  FakeSystem system;
  system.install_error = "Everyone may change C:\\site";
  // A run that would succeed is ready, so a launcher that skipped the check would end with 0 and
  // leave a command line behind.
  system.script = {{0, kDelivered, "none"}};
  EXPECT_EQ(Launch(system), 1);
  EXPECT_TRUE(system.command_lines.empty());
}

TEST(TaskRun, RecordsEachRun) {
  FakeSystem system;
  system.script = {{1, kRefused, "connect"}, {0, kDelivered, "none"}};
  Launch(system);
  // Each run replaces the record, so only the second one shows. Both times are equal because that
  // run was itself the success.
  EXPECT_EQ(system.record,
            (LastRun{"2026-12-18T03:40:00Z", 0, "Successfully uploaded file x to VQT UK",
                     "2026-12-18T03:40:00Z"}));

  // A later failure keeps the time of the success.
  system.utc_seconds += 86400;
  // The clock is now 86400 seconds, one day, further on. The same system still holds the first
  // record, from which the time of the last success is carried over, while the run's own time,
  // status and line are new.
  system.script = {{1, kUnauthorized, "service-refused"}};
  Launch(system);
  EXPECT_EQ(system.record, (LastRun{"2026-12-19T03:40:00Z", 1,
                                    "Error getting upload details from cloud service: received 401",
                                    "2026-12-18T03:40:00Z"}));
}

TEST(TaskRun, ARecordThatCannotBeWrittenIsALineOnly) {
  FakeSystem system;
  system.record_error = "write HKLM\\x: denied";
  system.script = {{0, kDelivered, "none"}};
  EXPECT_EQ(Launch(system), 0);
  // The note comes after the exe's output, since a run is recorded once it has ended; exit status
  // and event stay those of a delivery.
  EXPECT_EQ(system.Log(),
            Start(1, 3) + kDelivered + Stamped("Error recording the run: write HKLM\\x: denied"));
  EXPECT_EQ(Ids(system.events), (std::vector<unsigned>{100}));
}

TEST(TaskRun, StatusReadsTheRecord) {
  // The success is exactly 24 hours before the fake clock's time, 2026-12-18T03:40:00Z. That is
  // still in time for a limit of 24 and for the default, but late for 23 and for 0.
  const LastRun failed{"2026-12-18T03:00:00Z", 1, "Error: refused", "2026-12-17T03:40:00Z"};
  // HOURS may have at most six digits and no sign, so "1234567" and "-1" get the usage text, as
  // does a fourth argument.
  const struct {
    std::vector<std::string> args;
    std::optional<LastRun> record;
    int exit_status;
    std::string out, err;
  } cases[] = {
      {{"t", "--status"}, std::nullopt, 2, "no run recorded\n", ""},
      {{"t", "--status"},
       failed,
       0,
       "last success 2026-12-17T03:40:00Z (24 h ago); last run 2026-12-18T03:00:00Z status 1: "
       "Error: refused\n",
       ""},
      {{"t", "--status", "23"}, failed, 1, "", ""},
      {{"t", "--status", "24"}, failed, 0, "", ""},
      {{"t", "--status", "0"}, failed, 1, "", ""},
      {{"t", "--status", "x"}, failed, 2, "", "usage: ostrelay-task --status [HOURS]\n"},
      {{"t", "--status", "-1"}, failed, 2, "", "usage: ostrelay-task --status [HOURS]\n"},
      {{"t", "--status", "1234567"}, failed, 2, "", "usage: ostrelay-task --status [HOURS]\n"},
      {{"t", "--status", "1", "2"}, failed, 2, "", "usage: ostrelay-task --status [HOURS]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    FakeSystem system;
    system.record = c.record;
    EXPECT_EQ(Launch(system, c.args), c.exit_status);
    // Rows with a HOURS that is accepted leave out empty although a line is printed, so only their
    // status is compared. With status 2 an empty out does count: the usage text must not reach
    // standard output.
    if (!c.out.empty() || c.exit_status == 2) {
      EXPECT_EQ(system.out, c.out);
    }
    EXPECT_EQ(system.err, c.err);
    // Asking for the status neither starts the exe nor reports an event.
    EXPECT_TRUE(system.command_lines.empty());
    EXPECT_TRUE(system.events.empty());
  }
}

TEST(TaskRun, StatusElsewhereIsPassedOn) {
  FakeSystem system;
  system.script = {{2, "flag provided but not defined: -status\n", std::nullopt}};
  // Only the first argument after the program name selects the report; anywhere else --status
  // belongs to the exe and is passed on in its place.
  EXPECT_EQ(Launch(system, {"t", "-key", "k", "--status"}), 2);
  EXPECT_EQ(system.command_lines,
            std::vector<std::string>{"\"C:\\site\\ostrelay.exe\" -key k --status"});
}

TEST(TaskRun, ARecordThatCannotBeReadIsStatusTwo) {
  FakeSystem system;
  // An unreadable record shares status 2 with a missing one, but is told on standard error, not on
  // standard output.
  system.read_record_error = "open HKLM\\x: denied";
  EXPECT_EQ(Launch(system, {"t", "--status"}), 2);
  EXPECT_EQ(system.err, "Error reading the record of the last run: open HKLM\\x: denied\n");
}

}  // namespace
}  // namespace ostrelay::task
