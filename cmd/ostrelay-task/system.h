// What the launcher needs from Windows: its own folder, the log file, the
// child process, the Event Log, the time zone and the wait. Errors are
// texts in the program's style ("open PATH: TEXT", TEXT being the system's
// description).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "task/texts.h"

namespace ostrelay::launcher {

// The folder that holds this program, from its module path.
Result<std::string> ProgramFolder();

// %ProgramData%\ostrelay\logs, made (with its parents) where missing.
Result<std::string> LogFolder();

// The size of a file; 0 for one that cannot be read.
std::uint64_t FileSizeOrZero(const std::string& path);

// Whether path names something that exists.
bool Exists(const std::string& path);

// Moves from to to, replacing to; a failure (a missing source, a file in
// use) leaves both as they were.
void MoveReplacing(const std::string& from, const std::string& to);

// Removes a file; one that is not there or cannot be removed stays as it is.
void RemoveFile(const std::string& path);

// Sets a variable of this program's environment, which children inherit.
void SetVariable(std::string_view name, const std::string& value);

// The log, open for appending: every write goes to the end of the file,
// even with another writer at work.
class LogFile {
 public:
  static Result<LogFile> Open(const std::string& path);
  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&&) = delete;
  ~LogFile();

  // Writes bytes whole; a failure loses them and nothing else.
  void Write(std::string_view bytes);
  // Writes message as a log line stamped with the local time.
  void Line(std::string_view message);

 private:
  explicit LogFile(void* handle) : handle_(handle) {}
  void* handle_;
};

// Runs program with command_line (its first word the program itself) and
// waits for its end. Its standard input is NUL, its standard output this
// program's own, and its standard error goes to on_error piece by piece as
// it comes. Should this program end first, the child ends with it.
// Returns the child's exit status; an error when it could not start.
Result<std::uint32_t> RunProgram(const std::string& program, const std::string& command_line,
                                 const std::function<void(std::string_view)>& on_error);

// Reports event under the source "ostrelay" in the Application log.
void WriteEvent(const task::Event& event);

// Minutes east of UTC of the local time now.
int UtcOffsetMinutes();

// Waits without a console or a message loop.
void Wait(std::chrono::milliseconds duration);

}  // namespace ostrelay::launcher
