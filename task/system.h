// What the launcher's loop (task/run.h) needs from the system, as one
// interface: cmd/ostrelay-task/system_windows.cc is the real one, and the
// unit tests give a fake. Errors are texts in the program's style ("open
// PATH: TEXT", TEXT being the system's description).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "task/last_run.h"
#include "task/texts.h"

namespace ostrelay::task {

enum class PathKind { kNone, kFile, kFolder };

class System {
 public:
  virtual ~System() = default;

  // The folder that holds the launcher, and ostrelay.exe beside it.
  virtual Result<std::string> ProgramFolder() = 0;
  // The log folder (%ProgramData%\ostrelay\logs), made where missing.
  virtual Result<std::string> LogFolder() = 0;

  // What path names; kNone when it cannot be told.
  virtual PathKind Kind(const std::string& path) = 0;
  // The size of a file; 0 for one that cannot be read.
  virtual std::uint64_t FileSizeOrZero(const std::string& path) = 0;
  // Whether the file at path could be moved or replaced now: an error when
  // another program holds it open without sharing its deletion.
  virtual Status CheckMovable(const std::string& path) = 0;
  // Moves from to to, replacing to; a failure leaves both as they were.
  virtual Status MoveReplacing(const std::string& from, const std::string& to) = 0;
  // Removes a file; one that is not there is no error.
  virtual Status RemoveFile(const std::string& path) = 0;
  // The whole of a small file.
  virtual Result<std::string> ReadSmallFile(const std::string& path) = 0;
  // ostrelay.properties (or any settings file) as the exe reads it.
  virtual Result<settings::SettingsMap> LoadSettings(const std::string& path) = 0;

  // Opens the log for appending: every write goes to the end of the file.
  virtual Status OpenLog(const std::string& path) = 0;
  // Writes bytes whole to the open log; a failure loses them and nothing
  // else.
  virtual void WriteLog(std::string_view bytes) = 0;
  // The console's streams (seen when the launcher is run by hand).
  virtual void WriteStdout(std::string_view bytes) = 0;
  virtual void WriteStderr(std::string_view bytes) = 0;

  // Whether folder, and ostrelay.exe, vqt-uk.id and ostrelay.properties in
  // it, can be changed by no one but Administrators, SYSTEM and
  // TrustedInstaller; the error says what else can.
  virtual Status CheckInstallFolder(const std::string& folder) = 0;

  // Runs program with command_line (its first word the program itself),
  // with the variable OSTRELAY_CAUSE_FILE set to cause_file, and waits for
  // its end. Its standard input is empty and its standard error goes to
  // on_error piece by piece as it comes. Returns the child's exit status;
  // an error when it could not start.
  virtual Result<std::uint32_t> RunProgram(
      const std::string& program, const std::string& command_line, const std::string& cause_file,
      const std::function<void(std::string_view)>& on_error) = 0;

  // Reports event under the source "ostrelay" in the Application log.
  virtual void WriteEvent(const Event& event) = 0;

  // Writes the record of a run (last_run.h): Time, Status and Line, and
  // LastSuccess only when the record's last_success is set.
  virtual Status WriteRecord(const LastRun& run) = 0;
  // The record; nothing when no run was ever recorded.
  virtual Result<std::optional<LastRun>> ReadRecord() = 0;

  // The local time now, and its offset in minutes east of UTC.
  virtual platform::LocalTime LocalNow() = 0;
  virtual int UtcOffsetMinutes() = 0;
  // Seconds since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t UtcSeconds() = 0;
  // A clock that only moves forward, for the length of a run.
  virtual std::chrono::milliseconds Monotonic() = 0;
  // Waits without a console or a message loop.
  virtual void Wait(std::chrono::milliseconds duration) = 0;
};

}  // namespace ostrelay::task
