// A System for the launcher's unit tests: files, folders and the log in
// memory, runs of the exe scripted in advance, and everything the launcher
// reports kept for the test to read. Tests only.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "task/system.h"

namespace ostrelay::task::testing {

// One scripted run of the exe.
struct ScriptedRun {
  // Returned by RunProgram as the exit status; the default makes a run that succeeds.
  std::uint32_t status = 0;
  std::string output;                // its standard error
  // Without a value the cause file is left as it was; an empty text still creates the file.
  std::optional<std::string> cause;  // what it writes to the cause file
};

// The state is public: a test fills in files, failures and the script first, calls the launcher's
// code, then reads what was recorded. Paths are plain map keys, compared exactly, so case and
// separators must match.
class FakeSystem : public System {
 public:
  static constexpr std::string_view kFolder = "C:\\site";
  static constexpr std::string_view kLogs = "C:\\logs";
  // The text form of LocalNow with the blank that follows it in a log line; the two must be
  // changed together.
  static constexpr std::string_view kStamp = "2026/12/18 03:00:00 ";

  std::map<std::string, std::string> files;
  std::set<std::string> folders;
  // Looked up for both the source and the target of a move.
  std::set<std::string> held;          // CheckMovable and MoveReplacing fail
  // Looked up for the source only. CheckMovable ignores this set, so such a path passes the check
  // and fails later, in the move itself.
  std::set<std::string> move_fails;    // MoveReplacing alone fails (a race)
  std::set<std::string> remove_fails;  // RemoveFile fails
  // A text set here makes the matching call fail with that text; unset, the call succeeds.
  std::optional<std::string> log_error, install_error, record_error, read_record_error;
  std::optional<std::string> start_error;  // no run starts
  // Taken from the front, one entry for each start that gets past start_error.
  std::deque<ScriptedRun> script;

  std::vector<std::string> command_lines;  // of each start
  std::vector<bool> cause_present;         // the cause file existed at a start
  std::vector<Event> events;
  std::vector<std::chrono::milliseconds> waits;
  std::optional<LastRun> record;
  std::string out, err;
  // Stays the same through runs and waits unless the test changes it.
  std::int64_t utc_seconds = 1'797'565'200;  // 2026-12-18T03:40:00Z
  std::string log_path;

  Result<std::string> ProgramFolder() override { return std::string(kFolder); }
  Result<std::string> LogFolder() override { return std::string(kLogs); }

  // A path present in both sets counts as a folder.
  PathKind Kind(const std::string& path) override {
    if (folders.contains(path)) return PathKind::kFolder;
    return files.contains(path) ? PathKind::kFile : PathKind::kNone;
  }
  // An absent file and an empty one both give 0, so the size alone doesn't tell whether the file
  // exists.
  std::uint64_t FileSizeOrZero(const std::string& path) override {
    const auto it = files.find(path);
    return it == files.end() ? 0 : it->second.size();
  }
  Status CheckMovable(const std::string& path) override {
    if (held.contains(path)) return Error{"open " + path + ": in use"};
    return {};
  }
  // Every condition is tested before anything changes, so a move that fails leaves both files as
  // they were. An existing file at the target is replaced, but a folder there makes the move fail.
  Status MoveReplacing(const std::string& from, const std::string& to) override {
    if (held.contains(from) || held.contains(to) || move_fails.contains(from) ||
        !files.contains(from) || folders.contains(to)) {
      return Error{"move " + from + ": in use"};
    }
    files[to] = std::move(files[from]);
    files.erase(from);
    return {};
  }
  // Removing a file that isn't there succeeds, since erasing an absent key does nothing.
  Status RemoveFile(const std::string& path) override {
    if (remove_fails.contains(path)) return Error{"remove " + path + ": denied"};
    files.erase(path);
    return {};
  }
  Result<std::string> ReadSmallFile(const std::string& path) override {
    const auto it = files.find(path);
    if (it == files.end()) return Error{"open " + path + ": not found"};
    return it->second;
  }
  // The file must exist: at() throws for an unknown path instead of returning an Error. The
  // callback answers each request with an empty text.
  Result<settings::SettingsMap> LoadSettings(const std::string& path) override {
    return settings::ParseSettings(files.at(path), [](std::string_view) { return std::string(); });
  }

  Status OpenLog(const std::string& path) override {
    if (log_error) return Error{*log_error};
    log_path = path;
    // Creates an empty file when there is none and keeps the content of an existing one, so that
    // later writes append.
    files[path];
    return {};
  }
  // Needs a successful OpenLog first, because log_path is empty until then.
  void WriteLog(std::string_view bytes) override { files[log_path] += bytes; }
  void WriteStdout(std::string_view bytes) override { out += bytes; }
  void WriteStderr(std::string_view bytes) override { err += bytes; }

  Status CheckInstallFolder(const std::string&) override {
    if (install_error) return Error{*install_error};
    return {};
  }

  Result<std::uint32_t> RunProgram(const std::string&, const std::string& command_line,
                                   const std::string& cause_file,
                                   const std::function<void(std::string_view)>& on_error) override {
    // Both records are made before either way to fail, so a start that fails is counted too.
    command_lines.push_back(command_line);
    // Read before this run writes its own cause, so it shows whether a file left by an earlier run
    // was still there.
    cause_present.push_back(files.contains(cause_file));
    if (start_error) return Error{*start_error};
    // A start beyond the script is reported as an error, so an unexpected further try reaches the
    // caller as a run that didn't start.
    if (script.empty()) return Error{"no run scripted"};
    const ScriptedRun run = script.front();
    script.pop_front();
    // In two pieces, split inside a line.
    const std::string_view output = run.output;
    // The halves make the receiver join pieces into lines: "abc\n" arrives as "ab" and "c\n".
    // Empty output still gives two calls, each with an empty piece.
    on_error(output.substr(0, output.size() / 2));
    on_error(output.substr(output.size() / 2));
    if (run.cause) files[cause_file] = *run.cause;
    // Each finished run takes 2.4 seconds on the monotonic clock; a start that fails takes none.
    monotonic_ += std::chrono::milliseconds(2400);
    return run.status;
  }

  void WriteEvent(const Event& event) override { events.push_back(event); }

  Status WriteRecord(const LastRun& run) override {
    if (record_error) return Error{*record_error};
    // Saved before record is overwritten. An empty last_success in the new run means unchanged, so
    // after a success at T a failed run still leaves T in the record.
    const std::string success = record ? record->last_success : "";
    record = run;
    if (run.last_success.empty()) record->last_success = success;
    return {};
  }
  Result<std::optional<LastRun>> ReadRecord() override {
    if (read_record_error) return Error{*read_record_error};
    return record;
  }

  platform::LocalTime LocalNow() override { return {2026, 12, 18, 3, 0, 0}; }
  int UtcOffsetMinutes() override { return 60; }
  std::int64_t UtcSeconds() override { return utc_seconds; }
  std::chrono::milliseconds Monotonic() override { return monotonic_; }
  // Only notes the duration: the test doesn't sleep, and Monotonic doesn't advance.
  void Wait(std::chrono::milliseconds duration) override { waits.push_back(duration); }

  // Looking at the log creates an empty entry if nothing was written yet, so check files first
  // when its absence matters.
  const std::string& Log() { return files[std::string(kLogs) + "\\ostrelay.log"]; }

 private:
  std::chrono::milliseconds monotonic_{0};
};

}  // namespace ostrelay::task::testing
