// The launcher's Windows layer. Texts are UTF-8 inside the program and
// UTF-16 at every call into the system.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <utility>
#include <vector>

#include "cmd/ostrelay-task/system.h"
#include "logging/log.h"
#include "messages.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

// The message table (messages.mc) and the portable event numbers are one
// list.
static_assert(MSG_DELIVERED == ostrelay::task::kDeliveredEvent);
static_assert(MSG_FAILED == ostrelay::task::kFailedEvent);
static_assert(MSG_REFUSED == ostrelay::task::kRefusedEvent);
static_assert(MSG_RETRYING == ostrelay::task::kRetryEvent);

// The test build also writes each event, formatted from the message table,
// to the file that OSTRELAY_TASK_EVENTS names: Wine keeps no event log.
#ifndef OSTRELAY_TASK_EVENT_COPY
#define OSTRELAY_TASK_EVENT_COPY 0
#endif

namespace ostrelay::launcher {
namespace {

using platform::Narrow;
using platform::SystemText;
using platform::Wide;

Error FileError(std::string_view op, std::string_view path, DWORD code) {
  return Error{std::string(op) + " " + std::string(path) + ": " + SystemText(code)};
}

// A handle closed when it goes out of scope.
class Owned {
 public:
  explicit Owned(HANDLE h = nullptr) : h_(h) {}
  ~Owned() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }

 private:
  HANDLE h_;
};

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(file, bytes.data(), want, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// A copy of handle that a child inherits; a null handle when there is none.
HANDLE Inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

void CopyEvent(const task::Event& event, const std::vector<std::wstring>& strings) {
  if constexpr (OSTRELAY_TASK_EVENT_COPY) {
    const std::string path = platform::GetEnv("OSTRELAY_TASK_EVENTS");
    if (path.empty()) return;
    std::vector<DWORD_PTR> args;
    for (const std::wstring& s : strings) args.push_back(reinterpret_cast<DWORD_PTR>(s.c_str()));
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
            FORMAT_MESSAGE_ARGUMENT_ARRAY,
        nullptr, event.id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&buffer), 0, reinterpret_cast<va_list*>(args.data()));
    std::string text = n == 0 ? "(no message " + std::to_string(event.id) + ")"
                              : Narrow(std::wstring_view(buffer, n));
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const char* level = event.level == task::EventLevel::kError     ? "Error"
                        : event.level == task::EventLevel::kWarning ? "Warning"
                                                                    : "Information";
    Owned file(::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() != INVALID_HANDLE_VALUE) {
      WriteAll(file.get(), std::to_string(event.id) + " " + level + " " + text + "\n");
    }
  } else {
    (void)event;
    (void)strings;
  }
}

}  // namespace

Result<std::string> ProgramFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Error{SystemText(::GetLastError())};
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return platform::DirectoryPart(Narrow(buffer), platform::PathFlavor::kWindows);
}

Result<std::string> LogFolder() {
  const std::string data = platform::GetEnv("ProgramData");
  if (data.empty()) return Error{"the variable ProgramData is not set"};
  std::string path = data;
  for (const char* part : {"ostrelay", "logs"}) {
    path = platform::JoinPath(path, part);
    if (!::CreateDirectoryW(Wide(path).c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return FileError("mkdir", path, ::GetLastError());
    }
  }
  return path;
}

std::uint64_t FileSizeOrZero(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

bool Exists(const std::string& path) {
  return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MoveReplacing(const std::string& from, const std::string& to) {
  ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING);
}

void RemoveFile(const std::string& path) { ::DeleteFileW(Wide(path).c_str()); }

void SetVariable(std::string_view name, const std::string& value) {
  ::SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

Result<LogFile> LogFile::Open(const std::string& path) {
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileError("open", path, ::GetLastError());
  return LogFile(file);
}

LogFile::LogFile(LogFile&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

LogFile::~LogFile() {
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

void LogFile::Write(std::string_view bytes) { WriteAll(static_cast<HANDLE>(handle_), bytes); }

void LogFile::Line(std::string_view message) { Write(log::FormatLine(platform::Now(), message)); }

Result<std::uint32_t> RunProgram(const std::string& program, const std::string& command_line,
                                 const std::function<void(std::string_view)>& on_error) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Owned read_end, write_end;
  if (!::CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) {
    return Error{"CreatePipe: " + SystemText(::GetLastError())};
  }
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  Owned nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, OPEN_EXISTING, 0, nullptr));
  Owned out(Inheritable(::GetStdHandle(STD_OUTPUT_HANDLE)));

  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nul.get();
  start.hStdOutput = out.get() != nullptr ? out.get() : nul.get();
  start.hStdError = write_end.get();

  // The child runs in a job that ends it should this process end first
  // (the task stopped by hand or by its time limit). Where a job cannot be
  // had (an older system that refuses nested jobs), it runs without one.
  Owned job(::CreateJobObjectW(nullptr, nullptr));
  if (job.get() != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  const std::wstring application = Wide(program);
  std::wstring line = Wide(command_line);  // CreateProcessW may write into it
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &start, &process)) {
    return Error{SystemText(::GetLastError())};
  }
  Owned child(process.hProcess), thread(process.hThread);
  if (job.get() != nullptr) ::AssignProcessToJobObject(job.get(), child.get());
  ::ResumeThread(thread.get());
  // Only the child holds the pipe's writing end now: the reads end when it
  // has gone.
  { Owned gone(std::exchange(*write_end.out(), nullptr)); }

  std::vector<char> buffer(1 << 16);
  DWORD got = 0;
  while (
      ::ReadFile(read_end.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
      got > 0) {
    on_error(std::string_view(buffer.data(), got));
  }
  ::WaitForSingleObject(child.get(), INFINITE);
  DWORD status = 0;
  if (!::GetExitCodeProcess(child.get(), &status)) {
    return Error{"GetExitCodeProcess: " + SystemText(::GetLastError())};
  }
  return static_cast<std::uint32_t>(status);
}

void WriteEvent(const task::Event& event) {
  std::vector<std::wstring> strings;
  for (const std::string& s : event.strings) strings.push_back(Wide(s));
  std::vector<const wchar_t*> pointers;
  for (const std::wstring& s : strings) pointers.push_back(s.c_str());
  const WORD type = event.level == task::EventLevel::kError     ? EVENTLOG_ERROR_TYPE
                    : event.level == task::EventLevel::kWarning ? EVENTLOG_WARNING_TYPE
                                                                : EVENTLOG_INFORMATION_TYPE;
  // Any account may write to the Application log. A source that is not
  // registered (a zip install) still logs: Windows then shows the strings
  // without the table's text.
  const HANDLE source = ::RegisterEventSourceW(nullptr, L"ostrelay");
  if (source != nullptr) {
    ::ReportEventW(source, type, 0, event.id, nullptr, static_cast<WORD>(pointers.size()), 0,
                   pointers.data(), nullptr);
    ::DeregisterEventSource(source);
  }
  CopyEvent(event, strings);
}

int UtcOffsetMinutes() {
  SYSTEMTIME utc{}, local{};
  ::GetSystemTime(&utc);
  FILETIME utc_file{}, local_file{};
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !::SystemTimeToFileTime(&utc, &utc_file) || !::SystemTimeToFileTime(&local, &local_file)) {
    return 0;
  }
  const auto ticks = [](const FILETIME& t) {
    return static_cast<long long>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
  };
  const long long minute = 60LL * 10'000'000;  // FILETIME counts 100 ns
  const long long diff = ticks(local_file) - ticks(utc_file);
  return static_cast<int>((diff + (diff < 0 ? -minute / 2 : minute / 2)) / minute);
}

void Wait(std::chrono::milliseconds duration) {
  // Sleep takes at most 49 days; the delay is at most an hour.
  ::Sleep(static_cast<DWORD>(duration.count()));
}

}  // namespace ostrelay::launcher
