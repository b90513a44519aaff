// The launcher's system on Windows: task::System over the Win32 calls.
// Texts are UTF-8 inside the program and UTF-16 at every call into the
// system.
#pragma once

#include "platform/windows_owned.h"
#include "task/system.h"

namespace ostrelay::task {

// Stands between task::Run and Windows: the loop asks through the System interface, and most
// failures come back as a Status or Result that carries the error text. The one member kept
// between calls is the open log, so OpenLog has to succeed before WriteLog leaves anything in a
// file. Copying is deleted, which keeps the log handle with one owner.
class WindowsSystem final : public System {
 public:
  WindowsSystem() = default;
  ~WindowsSystem() override = default;
  WindowsSystem(const WindowsSystem&) = delete;
  WindowsSystem& operator=(const WindowsSystem&) = delete;

  Result<std::string> ProgramFolder() override;
  Result<std::string> LogFolder() override;
  PathKind Kind(const std::string& path) override;
  std::uint64_t FileSizeOrZero(const std::string& path) override;
  Status CheckMovable(const std::string& path) override;
  Status MoveReplacing(const std::string& from, const std::string& to) override;
  Status RemoveFile(const std::string& path) override;
  Result<std::string> ReadSmallFile(const std::string& path) override;
  Result<settings::SettingsMap> LoadSettings(const std::string& path) override;
  Status OpenLog(const std::string& path) override;
  void WriteLog(std::string_view bytes) override;
  void WriteStdout(std::string_view bytes) override;
  void WriteStderr(std::string_view bytes) override;
  Status CheckInstallFolder(const std::string& folder) override;
  // Returns only after the program has ended; meanwhile on_error is called on the same thread with
  // each piece of its standard error.
  Result<std::uint32_t> RunProgram(const std::string& program, const std::string& command_line,
                                   const std::string& cause_file,
                                   const std::function<void(std::string_view)>& on_error) override;
  void WriteEvent(const Event& event) override;
  Status WriteRecord(const LastRun& run) override;
  // Empty without an error means that no complete record was found.
  Result<std::optional<LastRun>> ReadRecord() override;
  platform::LocalTime LocalNow() override;
  int UtcOffsetMinutes() override;
  std::int64_t UtcSeconds() override;
  std::chrono::milliseconds Monotonic() override;
  void Wait(std::chrono::milliseconds duration) override;

 private:
  platform::Handle log_;  // the open log
};

}  // namespace ostrelay::task
