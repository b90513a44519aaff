// ostrelay-task: the program the scheduled task runs. It starts ostrelay.exe
// from its own folder with exactly the arguments it was given, appends the
// run's standard error to %ProgramData%\ostrelay\logs\ostrelay.log (moving a
// full log aside first), runs again after a failure with a passing cause,
// and reports the outcome as an event. Its exit status is the last run's.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/cause.h"
#include "base/out_of_memory.h"
#include "cmd/ostrelay-task/system.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "task/command_line.h"
#include "task/retry_settings.h"
#include "task/rotation.h"
#include "task/run_output.h"
#include "task/texts.h"

namespace ostrelay {
namespace {

// How long one second of task.retry-delay lasts: a second, except in the
// test build, whose retries the Windows suites wait for.
constexpr std::chrono::milliseconds kDelayUnit{OSTRELAY_TASK_DELAY_UNIT_MS};

// The retry keys of ostrelay.properties beside the exe. A missing file gives
// the defaults; a file that cannot be read gives them with a line saying
// so (ostrelay.exe then reports the file in its own words).
task::RetrySettings ReadSettings(const std::string& folder, std::vector<std::string>& notes) {
  const std::string path = platform::JoinPath(folder, "ostrelay.properties");
  if (!launcher::Exists(path)) return {};
  const Result<settings::SettingsMap> map = settings::LoadSettingsFile(path);
  if (!map.ok()) {
    const task::RetrySettings defaults;
    notes.push_back("Error reading task settings: " + map.error().text +
                    "; using task.retries=" + std::to_string(defaults.retries) +
                    " and task.retry-delay=" + std::to_string(defaults.delay_seconds));
    return defaults;
  }
  return task::ReadRetrySettings(map.value(), path, notes);
}

// Whether the run that wrote its class to path (base/cause.h) failed in a
// way that may pass; a run that wrote nothing readable did not.
bool EndedTransient(const std::string& path) {
  const Result<platform::Buffer> text = platform::ReadFile(path);
  if (!text.ok()) return false;
  const std::optional<Cause> cause = ParseCause(text->view());
  return cause && IsTransient(*cause);
}

// Ends the task when the exe cannot be run at all: the line goes to the log
// when there is one, else to standard error (seen when the launcher is run
// by hand), and into event 101.
int Refuse(const std::string& line, launcher::LogFile* log) {
  if (log) {
    log->Line(line);
  } else {
    platform::WriteStderr(line + "\n");
  }
  launcher::WriteEvent(task::FinalEvent(1, {}, line));
  return 1;
}

int Run(int argc, char** argv) {
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  const Result<std::string> folder = launcher::ProgramFolder();
  if (!folder.ok())
    return Refuse("Unable to determine the launcher's folder: " + folder.error().text, nullptr);
  const std::string program = platform::JoinPath(folder.value(), "ostrelay.exe");
  const std::string command_line = task::JoinCommandLine(
      program, std::span<const std::string>(args).subspan(args.empty() ? 0 : 1));

  const Result<std::string> logs = launcher::LogFolder();
  if (!logs.ok()) return Refuse("Error creating the log folder: " + logs.error().text, nullptr);
  const std::string log_path = platform::JoinPath(logs.value(), "ostrelay.log");
  for (const task::Move& move : task::RotationPlan(log_path, launcher::FileSizeOrZero(log_path))) {
    launcher::MoveReplacing(move.from, move.to);
  }
  Result<launcher::LogFile> log = launcher::LogFile::Open(log_path);
  if (!log.ok()) return Refuse("Error opening the log: " + log.error().text, nullptr);

  // Each run hands over the class of its outcome in this file.
  const std::string cause_path = platform::JoinPath(logs.value(), "ostrelay.cause");
  launcher::SetVariable(kCauseFileVariable, cause_path);

  std::vector<std::string> notes;
  const task::RetrySettings retry = ReadSettings(folder.value(), notes);
  const int runs = retry.retries + 1;
  const int offset = launcher::UtcOffsetMinutes();
  for (int run = 1;; ++run) {
    log->Line(task::StartLine(OSTRELAY_VERSION, run, runs, offset));
    if (run == 1) {
      for (const std::string& note : notes) log->Line(note);
    }
    task::RunOutput output;
    launcher::RemoveFile(cause_path);
    const auto start = std::chrono::steady_clock::now();
    const Result<std::uint32_t> ended =
        launcher::RunProgram(program, command_line, [&](std::string_view bytes) {
          log->Write(bytes);
          output.Feed(bytes);
        });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (!ended.ok())
      return Refuse("Error starting " + program + ": " + ended.error().text, &log.value());

    const std::uint32_t status = ended.value();
    const std::string last = output.LastLine();
    if (status == 1 && run < runs && EndedTransient(cause_path)) {
      const std::chrono::seconds wait(retry.delay_seconds);
      log->Line(task::RetryLine(wait, run + 1, runs));
      launcher::WriteEvent(task::RetryEvent(wait, run + 1, runs, last));
      launcher::Wait(kDelayUnit * retry.delay_seconds);
      continue;
    }
    if (status > 2) log->Line(task::CrashLine(status));
    // A command-line mistake says what it is on its first line; the usage
    // text follows.
    launcher::WriteEvent(task::FinalEvent(status, took, status == 2 ? output.FirstLine() : last));
    return static_cast<int>(status);
  }
}

}  // namespace
}  // namespace ostrelay

int main(int argc, char** argv) {
  ostrelay::platform::PrepareProcess();
  // Last resort, from static text: without memory there is no log or event.
  return ostrelay::CatchOutOfMemory(
      [&] { return ostrelay::Run(argc, argv); },
      [] {
        ostrelay::platform::WriteStderr("ostrelay-task: out of memory\n");
        return 1;
      });
}
