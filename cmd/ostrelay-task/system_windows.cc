// The launcher's Windows layer. Texts are UTF-8 inside the program and
// UTF-16 at every call into the system.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/install.h"
#include "base/cause.h"
#include "cmd/ostrelay-task/system.h"
#include "messages.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/windows_owned.h"
#include "platform/windows_system.h"
#include "platform/windows_text.h"

// The message table (messages.mc) and the portable event numbers are one
// list.
static_assert(MSG_DELIVERED == ostrelay::task::kDeliveredEvent);
// WriteEvent passes these numbers straight to the system, so one changed on one side only would
// show another message's text; the build stops instead.
static_assert(MSG_FAILED == ostrelay::task::kFailedEvent);
static_assert(MSG_REFUSED == ostrelay::task::kRefusedEvent);
static_assert(MSG_RETRYING == ostrelay::task::kRetryEvent);

// The test build also writes each event, formatted from the message table,
// to the file that OSTRELAY_TASK_EVENTS names: Wine keeps no event log.
#ifndef OSTRELAY_TASK_EVENT_COPY
#define OSTRELAY_TASK_EVENT_COPY 0
#endif

namespace ostrelay::task {
namespace {

using platform::Handle;
using platform::Narrow;
using platform::SystemText;
using platform::Wide;

Error FileError(std::string_view op, std::string_view path, DWORD code) {
  return Error{std::string(op) + " " + std::string(path) + ": " + SystemText(code)};
}

// A copy of handle that a child inherits; a null handle when there is none.
HANDLE Inheritable(HANDLE handle) {
  // The caller owns the copy and closes it; the original handle keeps its own inheritance setting.
  // On null RunProgram uses NUL instead.
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// Does something only in a build that sets OSTRELAY_TASK_EVENT_COPY, and then only while
// OSTRELAY_TASK_EVENTS names a file. A failed open or write is passed over.
void CopyEvent(const Event& event, const std::vector<std::wstring>& strings) {
  if constexpr (OSTRELAY_TASK_EVENT_COPY) {
    const std::string path = platform::GetEnv("OSTRELAY_TASK_EVENTS");
    if (path.empty()) return;
    std::vector<DWORD_PTR> args;
    args.reserve(strings.size());
    for (const std::wstring& s : strings) args.push_back(reinterpret_cast<DWORD_PTR>(s.c_str()));
    platform::LocalBlock<wchar_t> buffer;
    // A null module means this executable's own message table. With FORMAT_MESSAGE_ARGUMENT_ARRAY
    // the arguments are read as an array of pointers rather than a va_list, and with
    // FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a new buffer's address through the pointer
    // passed; hence both casts.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
            FORMAT_MESSAGE_ARGUMENT_ARRAY,
        nullptr, event.id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(buffer.out()), 0, reinterpret_cast<va_list*>(args.data()));
    std::string text = n == 0 ? "(no message " + std::to_string(event.id) + ")"
                              : Narrow(std::wstring_view(buffer.get(), n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const char* level = event.level == EventLevel::kError     ? "Error"
                        : event.level == EventLevel::kWarning ? "Warning"
                                                              : "Information";
    Handle file(::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) {
      (void)platform::WriteAll(file.get(),
                               std::to_string(event.id) + " " + level + " " + text + "\n");
    }
  } else {
    (void)event;
    (void)strings;
  }
}

// The record's key, as messages name it.
std::string RecordKeyName() { return "HKLM\\" + std::string(kLastRunKey); }

Error RecordError(std::string_view op, LONG code) {
  return Error{std::string(op) + " " + RecordKeyName() + ": " +
               SystemText(static_cast<DWORD>(code))};
}

// The size is in bytes and counts the closing null, which REG_SZ data should contain: the text OK
// takes (2 + 1) * 2 = 6 bytes.
LONG SetText(HKEY key, std::string_view name, std::string_view value) {
  const std::wstring text = Wide(value);
  return ::RegSetValueExW(key, Wide(name).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// A REG_SZ value; nothing when it is absent or cannot be read.
std::optional<std::string> GetText(HKEY key, std::string_view name) {
  Result<std::optional<std::string>> text =
      platform::RegistryText(key, nullptr, Wide(name).c_str());
  return text.ok() ? std::move(text.value()) : std::nullopt;
}

}  // namespace

Result<std::string> WindowsSystem::ProgramFolder() {
  Result<std::string> self = platform::ModulePath();
  if (!self.ok()) return self.error();
  return platform::DirectoryPart(self.value(), platform::PathFlavor::kWindows);
}

Result<std::string> WindowsSystem::LogFolder() {
  Result<std::string> data = platform::DataFolder();
  if (!data.ok()) return data.error();
  // The parent comes first, as CreateDirectoryW makes one level at a time. A folder that already
  // exists is fine, so this works on the first run and on later ones.
  for (const std::string& path :
       {data.value(), platform::JoinPath(data.value(), std::string(platform::kLogsFolderName))}) {
    if (!::CreateDirectoryW(Wide(path).c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return FileError("mkdir", path, ::GetLastError());
    }
  }
  return platform::JoinPath(data.value(), std::string(platform::kLogsFolderName));
}

PathKind WindowsSystem::Kind(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  // Every failed query ends here, so kNone can also mean a path that this account may not look at.
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kNone;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kFolder : PathKind::kFile;
}

std::uint64_t WindowsSystem::FileSizeOrZero(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 5 give
  // 4294967301. A result of 0 can mean an empty file or one whose size could not be read.
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

Status WindowsSystem::CheckMovable(const std::string& path) {
  // Opening for deletion fails while another program holds the file
  // without sharing its deletion, as a move or a replacement would.
  Handle file(::CreateFileW(Wide(path).c_str(), DELETE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // Nothing is deleted: the handle was only opened with that right and closes on return. The
  // answer holds for this moment, so MoveReplacing can still fail if another program opens the
  // file in between.
  if (!file.valid()) return FileError("open", path, ::GetLastError());
  return {};
}

Status WindowsSystem::MoveReplacing(const std::string& from, const std::string& to) {
  // MOVEFILE_COPY_ALLOWED is not set, so a move to another volume fails instead of becoming a
  // copy.
  if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return FileError("move", from, ::GetLastError());
  }
  return {};
}

Status WindowsSystem::RemoveFile(const std::string& path) {
  if (::DeleteFileW(Wide(path).c_str())) return {};
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return FileError("remove", path, code);
}

Result<std::string> WindowsSystem::ReadSmallFile(const std::string& path) {
  Result<platform::Buffer> read = platform::ReadFile(path);
  if (!read.ok()) return read.error();
  return std::string(read.value().view());
}

Result<settings::SettingsMap> WindowsSystem::LoadSettings(const std::string& path) {
  return settings::LoadSettingsFile(path);
}

Status WindowsSystem::OpenLog(const std::string& path) {
  // With append access and no general write access each write lands at the end of the file.
  // Sharing deletion lets the log be renamed or removed while it is open here.
  Handle file(::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return FileError("open", path, ::GetLastError());
  log_ = std::move(file);
  return {};
}

void WindowsSystem::WriteLog(std::string_view bytes) {
  if (log_.valid()) (void)platform::WriteAll(log_.get(), bytes);
}

void WindowsSystem::WriteStdout(std::string_view bytes) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) (void)platform::WriteAll(out, bytes);
}

void WindowsSystem::WriteStderr(std::string_view bytes) { platform::WriteStderr(bytes); }

Status WindowsSystem::CheckInstallFolder(const std::string& folder) {
  return access::CheckInstallFolder(folder);
}

// Starts the program with its standard error on a pipe, hands each piece to on_error as it
// arrives, and waits for the end. An Error means that the program could not be started or its
// status not read; a program that ran and failed is a normal result with its exit code.
Result<std::uint32_t> WindowsSystem::RunProgram(
    const std::string& program, const std::string& command_line, const std::string& cause_file,
    const std::function<void(std::string_view)>& on_error) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle read_end, write_end;
  if (!::CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) {
    return Error{"CreatePipe: " + SystemText(::GetLastError())};
  }
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr));
  Handle out(Inheritable(::GetStdHandle(STD_OUTPUT_HANDLE)));

  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nul.get();
  start.hStdOutput = out.get() != nullptr ? out.get() : nul.get();
  start.hStdError = write_end.get();

  // The child runs in a job that ends it should this process end first
  // (the task stopped by hand or by its time limit). Where a job cannot be
  // had (an older system that refuses nested jobs), it runs without one.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.get() != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The system ends every process in the job when the job's last handle closes, and it closes
    // handles when this process dies. The job's handle is not inheritable, or the child would keep
    // its own job open.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  // The child inherits this process's environment, with the file for its
  // failure's class.
  if (!::SetEnvironmentVariableW(Wide(kCauseFileVariable).c_str(), Wide(cause_file).c_str())) {
    return Error{"SetEnvironmentVariable: " + SystemText(::GetLastError())};
  }
  const std::wstring application = Wide(program);
  std::wstring line = Wide(command_line);  // CreateProcessW may write into it
  PROCESS_INFORMATION process{};
  // Suspended, so that the child can join the job before its first instruction; a process it
  // started earlier would be outside. TRUE passes on the inheritable handles, which the standard
  // handles in start need. The program is named apart from the command line, so it is not found by
  // parsing that line.
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &start, &process)) {
    return Error{SystemText(::GetLastError())};
  }
  Handle child(process.hProcess), thread(process.hThread);
  if (job.get() != nullptr) ::AssignProcessToJobObject(job.get(), child.get());
  ::ResumeThread(thread.get());
  // Only the child holds the pipe's writing end now: the reads end when it
  // has gone.
  write_end.reset();

  std::vector<char> buffer(1 << 16);
  DWORD got = 0;
  // The pipe is emptied before the wait for the child. Waiting first could hang both sides: a
  // child that fills the pipe blocks in its write and does not end. ReadFile fails once the
  // writing end is closed, which is the usual way out.
  while (
      ::ReadFile(read_end.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
      got > 0) {
    // A piece is at most 65536 bytes and may stop inside a line or a UTF-8 character; the view is
    // valid only during this call.
    on_error(std::string_view(buffer.data(), got));
  }
  ::WaitForSingleObject(child.get(), INFINITE);
  DWORD status = 0;
  if (!::GetExitCodeProcess(child.get(), &status)) {
    return Error{"GetExitCodeProcess: " + SystemText(::GetLastError())};
  }
  // Kept unsigned, as a crash gives a large code: an access violation is 0xC0000005, or
  // 3221225477.
  return static_cast<std::uint32_t>(status);
}

void WindowsSystem::WriteEvent(const Event& event) {
  std::vector<std::wstring> strings;
  strings.reserve(event.strings.size());
  for (const std::string& s : event.strings) strings.push_back(Wide(s));
  // Filled only once strings is complete, since a vector that grows moves its strings, and a short
  // string's characters move with it.
  std::vector<const wchar_t*> pointers;
  pointers.reserve(strings.size());
  for (const std::wstring& s : strings) pointers.push_back(s.c_str());
  const WORD type = event.level == EventLevel::kError     ? EVENTLOG_ERROR_TYPE
                    : event.level == EventLevel::kWarning ? EVENTLOG_WARNING_TYPE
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

int WindowsSystem::UtcOffsetMinutes() {
  SYSTEMTIME utc{}, local{};
  ::GetSystemTime(&utc);
  // Both times are converted as if they were UTC, so the difference of the two is the zone's
  // offset, daylight saving included.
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
  // Half a minute is added with the sign of diff because the division cuts toward zero. At five
  // and a half hours behind UTC, diff is -198,000,000,000; less 300,000,000 and divided by
  // 600,000,000 it gives -330.
  return static_cast<int>((diff + (diff < 0 ? -minute / 2 : minute / 2)) / minute);
}

void WindowsSystem::Wait(std::chrono::milliseconds duration) {
  // Sleep takes at most 49 days; the delay is at most an hour.
  ::Sleep(static_cast<DWORD>(duration.count()));
}

Status WindowsSystem::WriteRecord(const LastRun& run) {
  platform::RegistryKey key;
  // Creates the key when it is missing. ReadRecord asks for the same 64-bit view; with different
  // views a 32-bit build could write one key and read another.
  LONG rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(kLastRunKey).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.out(), nullptr);
  if (rc != ERROR_SUCCESS) return RecordError("open", rc);
  const DWORD status = run.status;
  rc = SetText(key.get(), kTimeValue, run.time);
  if (rc == ERROR_SUCCESS) {
    rc = ::RegSetValueExW(key.get(), Wide(kStatusValue).c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&status), sizeof status);
  }
  if (rc == ERROR_SUCCESS) rc = SetText(key.get(), kLineValue, run.line);
  // An empty last_success leaves the stored value alone, so a run without a success to note does
  // not erase the earlier one.
  if (rc == ERROR_SUCCESS && !run.last_success.empty()) {
    rc = SetText(key.get(), kLastSuccessValue, run.last_success);
  }
  if (rc != ERROR_SUCCESS) return RecordError("write", rc);
  return {};
}

Result<std::optional<LastRun>> WindowsSystem::ReadRecord() {
  platform::RegistryKey key;
  const LONG rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(kLastRunKey).c_str(), 0,
                                  KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.out());
  if (rc == ERROR_FILE_NOT_FOUND) return std::optional<LastRun>();
  if (rc != ERROR_SUCCESS) return RecordError("open", rc);
  std::optional<LastRun> run;
  DWORD status = 0;
  DWORD size = sizeof status;
  const std::optional<std::string> time = GetText(key.get(), kTimeValue);
  // Time and status make a record; without either, or with a status that is not a REG_DWORD, the
  // result is empty. The line and the last success may be missing and are then empty texts.
  if (time && ::RegGetValueW(key.get(), nullptr, Wide(kStatusValue).c_str(), RRF_RT_REG_DWORD,
                             nullptr, &status, &size) == ERROR_SUCCESS) {
    run = LastRun{*time, status, GetText(key.get(), kLineValue).value_or(""),
                  GetText(key.get(), kLastSuccessValue).value_or("")};
  }
  return run;
}

platform::LocalTime WindowsSystem::LocalNow() { return platform::Now(); }

std::int64_t WindowsSystem::UtcSeconds() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  // Divided by 10,000,000 this gives whole seconds, and the subtraction moves the start to
  // 1970-01-01: that moment is 116,444,736,000,000,000 ticks, or 11,644,473,600 seconds, and so
  // gives 0.
  const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  // FILETIME counts 100 ns from 1601-01-01.
  return static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600LL;
}

std::chrono::milliseconds WindowsSystem::Monotonic() {
  return std::chrono::milliseconds(::GetTickCount64());
}

}  // namespace ostrelay::task
