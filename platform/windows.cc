// The operating-system layer on Windows. Texts are UTF-8 inside the program
// and UTF-16 at every call into the system; the conversion happens in this
// folder (windows_text.cc) and nowhere else.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <new>
#include <utility>

#include "platform/cmdline.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/read_file.h"
#include "platform/windows_owned.h"
#include "platform/windows_system.h"
#include "platform/windows_text.h"

namespace ostrelay::platform {
namespace {

Error FileError(std::string_view op, std::string_view path, DWORD code) {
  return sys::FileError(op, path, SystemText(code));
}

// A path for the wide file functions. The system would read a NUL as the
// end of the name and so open another file: such a text is refused.
struct SystemPath {
  std::wstring name;
  DWORD refusal = ERROR_SUCCESS;
};
SystemPath ToSystemPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return {{}, ERROR_INVALID_NAME};
  return {Wide(path)};
}

HANDLE OpenForReading(const std::wstring& name, DWORD access, DWORD flags) {
  return ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// Buffers from this size up are committed with VirtualAlloc.
constexpr std::size_t kCommittedBuffer = std::size_t{1} << 20;

}  // namespace

// bcrypt.dll, crypt32.dll and secur32.dll are delay-loaded (see
// cmake/windows-delayload.cmake): nothing maps them before their first call,
// which comes long after this. From here on every DLL the process loads by
// name comes from System32 only, never from the exe's folder, the current
// directory or PATH.
void PrepareProcess() { ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

// The run-time's argv is split by its own rules in the ANSI code page;
// the program reads the wide command line and splits it itself.
std::vector<std::string> Arguments(int, char**) {
  std::vector<std::string> args = SplitCommandLine(Narrow(::GetCommandLineW()));
  if (args.empty()) {
    Result<std::string> self = ModulePath();
    args.push_back(self.ok() ? std::move(self.value()) : std::string());
  }
  return args;
}

Result<std::string> AbsolutePath(std::string_view path) {
  const std::wstring name = Wide(path.empty() ? std::string_view(".") : path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return Error{SystemText(::GetLastError())};
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // n counts the terminating NUL when the buffer was short
  }
  return CleanPath(Narrow(full), PathFlavor::kWindows);
}

namespace sys {

InputFile::~InputFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// CreateFileW returns at once for pipes (ERROR_PIPE_BUSY when no instance
// is free) and devices; nothing is read from them before Describe has
// refused them.
Status InputFile::Open(const std::string& path) {
  const SystemPath name = ToSystemPath(path);
  if (name.refusal != ERROR_SUCCESS) return Error{SystemText(name.refusal)};
  const HANDLE file = OpenForReading(name.name, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return Error{SystemText(::GetLastError())};
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return {};
}

// Pipes, consoles, NUL and serial ports are no disk files. (A directory
// does not open without backup semantics, so it fails at the open.)
Status InputFile::Describe(FileKind& kind, std::uint64_t& size) {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  kind = ::GetFileType(file) == FILE_TYPE_DISK ? FileKind::kRegular : FileKind::kOther;
  if (kind == FileKind::kOther) return {};
  LARGE_INTEGER reported{};
  if (!::GetFileSizeEx(file, &reported)) return Error{SystemText(::GetLastError())};
  size = static_cast<std::uint64_t>(reported.QuadPart);
  return {};
}

Status InputFile::ReadSome(char* data, std::size_t size, std::size_t& got) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD n = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), data, want, &n, nullptr)) {
    return Error{SystemText(::GetLastError())};
  }
  got = n;
  return {};
}

// Large buffers are committed in one VirtualAlloc call, so that exhaustion
// shows here and not during the read. Windows has no call that makes fresh
// private pages present (PrefetchVirtualMemory reads in pages that have
// content elsewhere; these have none), and large pages need a privilege
// that the program does not hold: the pages come by faults as the read
// fills them.
char* AllocateBuffer(std::size_t size) {
  if (size < kCommittedBuffer) return new (std::nothrow) char[size];
  return static_cast<char*>(
      ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void ReleaseBuffer(char* data, std::size_t size) {
  if (data == nullptr) return;
  if (size < kCommittedBuffer) {
    delete[] data;
  } else {
    ::VirtualFree(data, 0, MEM_RELEASE);
  }
}

std::string OutOfMemoryText() { return SystemText(ERROR_NOT_ENOUGH_MEMORY); }

}  // namespace sys

// GetFileAttributesExW describes a symbolic link itself; for one, the size
// comes from the target, opened as reading would open it.
Result<std::uint64_t> FileSize(const std::string& path) {
  const SystemPath name = ToSystemPath(path);
  if (name.refusal != ERROR_SUCCESS) return FileError("GetFileAttributesEx", path, name.refusal);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(name.name.c_str(), GetFileExInfoStandard, &data)) {
    return FileError("GetFileAttributesEx", path, ::GetLastError());
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  }
  Handle target(OpenForReading(name.name, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!target.valid() || !::GetFileInformationByHandle(target.get(), &info)) {
    return FileError("CreateFile", path, ::GetLastError());
  }
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

std::string GetEnv(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return {};
  const std::wstring wide = Wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    const DWORD n =
        ::GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) return Narrow(std::wstring_view(value.data(), n));
    value.resize(n);  // n counts the terminating NUL when the buffer was short
  }
}

LocalTime Now() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

namespace {

// Writes all of text with WriteConsoleW; on failure returns the part not
// yet written, which the caller sends as bytes instead.
std::wstring_view WriteAllConsole(HANDLE out, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    std::size_t want = std::min<std::size_t>(text.size(), 1u << 15);
    if (want < text.size() && IS_HIGH_SURROGATE(text[want - 1])) --want;  // keep pairs whole
    if (!::WriteConsoleW(out, text.data(), static_cast<DWORD>(want), &written, nullptr) ||
        written == 0) {
      return text;
    }
    text.remove_prefix(written);
  }
  return text;
}

}  // namespace

// A console takes UTF-16 through WriteConsoleW, whatever its code page;
// a file or pipe gets the UTF-8 bytes unchanged. Should the console refuse
// the text, the rest goes out through WriteFile as UTF-8 bytes: a line read
// in the wrong code page still says what went wrong, a missing one does not.
void WriteStderr(std::string_view bytes) {
  const HANDLE out = ::GetStdHandle(STD_ERROR_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || bytes.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) {
    const std::wstring text = Wide(bytes);
    const std::wstring_view rest = WriteAllConsole(out, text);
    if (rest.empty()) return;
    if (rest.size() == text.size()) {
      (void)WriteAll(out, bytes);
    } else {
      (void)WriteAll(out, Narrow(rest));
    }
    return;
  }
  (void)WriteAll(out, bytes);
}

}  // namespace ostrelay::platform
