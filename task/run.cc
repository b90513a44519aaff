#include "task/run.h"

#include <optional>
#include <span>

#include "base/cause.h"
#include "logging/log.h"
#include "platform/path.h"
#include "task/command_line.h"
#include "task/retry_settings.h"
#include "task/rotation.h"
#include "task/run_output.h"

namespace ostrelay::task {
namespace {

// The launcher runs on Windows only: its paths are Windows paths on every
// build, so that its tests read the same everywhere.
constexpr platform::PathFlavor kFlavor = platform::PathFlavor::kWindows;

// The open log. The launcher's own lines start on a line of their own,
// whatever the exe's output before them ended with.
class Log {
 public:
  explicit Log(System& system) : system_(system) {}

  void Write(std::string_view bytes) {
    if (bytes.empty()) return;
    system_.WriteLog(bytes);
    at_line_start_ = bytes.back() == '\n';
  }

  void Line(std::string_view message) {
    std::string line = at_line_start_ ? "" : "\n";
    line += logging::FormatLine(system_.LocalNow(), message);
    Write(line);
  }

 private:
  System& system_;
  bool at_line_start_ = true;
};

// The retry keys of ostrelay.properties beside the exe. A missing file gives
// the defaults; a file that cannot be read gives them with a line saying
// so (ostrelay.exe then reports the file in its own words).
RetrySettings ReadSettings(System& system, const std::string& folder,
                           std::vector<std::string>& notes) {
  const std::string path = platform::JoinPath(folder, "ostrelay.properties", kFlavor);
  if (system.Kind(path) == PathKind::kNone) return {};
  const Result<settings::SettingsMap> map = system.LoadSettings(path);
  if (!map.ok()) {
    const RetrySettings defaults;
    notes.push_back("Error reading task settings: " + map.error().text +
                    "; using task.retries=" + std::to_string(defaults.retries) +
                    " and task.retry-delay=" + std::to_string(defaults.delay_seconds));
    return defaults;
  }
  return ReadRetrySettings(map.value(), path, notes);
}

// Records a run; a record that cannot be written is a line in the log, or
// on standard error without one, and changes nothing else.
void Record(System& system, Log* log, std::uint32_t status, std::string_view line) {
  const Status written = system.WriteRecord(RecordOf(system.UtcSeconds(), status, line));
  if (written.ok()) return;
  const std::string note = "Error recording the run: " + written.error().text;
  if (log) {
    log->Line(note);
  } else {
    system.WriteStderr(note + "\n");
  }
}

// Ends the task when the exe cannot be run at all: the line goes to the log
// when there is one, else to standard error (seen when the launcher is run
// by hand), and into event id (101 unless said otherwise).
int Refuse(System& system, const std::string& line, Log* log, unsigned id = kFailedEvent) {
  if (log) {
    log->Line(line);
  } else {
    system.WriteStderr(line + "\n");
  }
  Record(system, log, 1, line);
  Event event = FinalEvent(1, {}, line);
  event.id = id;
  system.WriteEvent(event);
  return 1;
}

// Whether the run that wrote cause_file failed for a passing cause.
bool TransientCause(System& system, const std::string& cause_file) {
  const Result<std::string> text = system.ReadSmallFile(cause_file);
  if (!text.ok()) return false;
  const std::optional<Cause> cause = ParseCause(text.value());
  return cause && IsTransient(*cause);
}

int ReportLastRun(System& system, const std::vector<std::string>& args) {
  int hours = kDefaultStatusHours;
  if (args.size() > 3 ||
      (args.size() == 3 && (args[2].empty() || args[2].size() > 6 ||
                            args[2].find_first_not_of("0123456789") != std::string::npos))) {
    system.WriteStderr("usage: ostrelay-task --status [HOURS]\n");
    return 2;
  }
  if (args.size() == 3) hours = std::stoi(args[2]);
  const Result<std::optional<LastRun>> record = system.ReadRecord();
  if (!record.ok()) {
    system.WriteStderr("Error reading the record of the last run: " + record.error().text + "\n");
    return 2;
  }
  const StatusReport report = ReportStatus(record.value(), system.UtcSeconds(), hours);
  system.WriteStdout(report.line + "\n");
  return report.exit_status;
}

int Launch(System& system, const std::vector<std::string>& args, const RunOptions& options) {
  const Result<std::string> folder = system.ProgramFolder();
  if (!folder.ok()) {
    return Refuse(system, "Unable to determine the launcher's folder: " + folder.error().text,
                  nullptr);
  }
  const std::string program = platform::JoinPath(folder.value(), "ostrelay.exe", kFlavor);
  const std::string command_line =
      JoinCommandLine(program, std::span<const std::string>(args).subspan(args.empty() ? 0 : 1));

  const Result<std::string> logs = system.LogFolder();
  if (!logs.ok()) {
    return Refuse(system, "Error creating the log folder: " + logs.error().text, nullptr);
  }
  const std::string log_path = platform::JoinPath(logs.value(), "ostrelay.log", kFlavor);
  std::vector<std::string> notes;
  if (const Status rotated = RotateLog(system, log_path); !rotated.ok()) {
    notes.push_back(PutOffLine(rotated.error().text));
  }
  if (const Status opened = system.OpenLog(log_path); !opened.ok()) {
    return Refuse(system, "Error opening the log: " + opened.error().text, nullptr);
  }
  Log log(system);

  const RetrySettings retry = ReadSettings(system, folder.value(), notes);
  const int runs = retry.retries + 1;
  const std::string cause_file = platform::JoinPath(logs.value(), kCauseFileName, kFlavor);
  for (int run = 1;; ++run) {
    log.Line(StartLine(options.version, run, runs, system.UtcOffsetMinutes()));
    if (run == 1) {
      for (const std::string& note : notes) log.Line(note);
      if (const Status locked = system.CheckInstallFolder(folder.value()); !locked.ok()) {
        return Refuse(system, UnlockedFolderLine(locked.error().text), &log, kRefusedEvent);
      }
    }
    // A class left from an earlier run must not decide this one: when the
    // file cannot be removed, the run is not tried again.
    const bool fresh = system.RemoveFile(cause_file).ok();
    RunOutput output;
    const std::chrono::milliseconds start = system.Monotonic();
    const Result<std::uint32_t> ended =
        system.RunProgram(program, command_line, cause_file, [&](std::string_view bytes) {
          log.Write(bytes);
          output.Feed(bytes);
        });
    const std::chrono::milliseconds took = system.Monotonic() - start;
    if (!ended.ok()) {
      return Refuse(system, "Error starting " + program + ": " + ended.error().text, &log);
    }

    const std::uint32_t status = ended.value();
    // A command-line mistake says what it is on its first line; the usage
    // text follows. Otherwise the last line the exe logged tells.
    const std::string line = status == 2 ? output.FirstLine() : output.LastLoggedLine();
    if (status == 1 && run < runs && fresh && TransientCause(system, cause_file)) {
      Record(system, &log, status, line);
      const std::chrono::seconds wait(retry.delay_seconds);
      log.Line(RetryLine(wait, run + 1, runs));
      system.WriteEvent(RetryEvent(wait, run + 1, runs, line));
      system.Wait(options.delay_unit * retry.delay_seconds);
      continue;
    }
    if (status > 2) log.Line(CrashLine(status));
    Record(system, &log, status, line);
    system.WriteEvent(FinalEvent(status, took, line));
    return static_cast<int>(status);
  }
}

}  // namespace

int Run(System& system, const std::vector<std::string>& args, const RunOptions& options) {
  if (args.size() >= 2 && args[1] == "--status") return ReportLastRun(system, args);
  return Launch(system, args, options);
}

}  // namespace ostrelay::task
