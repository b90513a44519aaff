// The key file on Windows: a DPAPI blob in machine scope, with entropy that
// names ostrelay, in a file whose protected access list grants read to
// SYSTEM, Administrators and the deliveries' account only. Machine scope
// lets any account on this machine decrypt the blob; the access list is
// what keeps the others from reading it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <dpapi.h>

#include <cstring>
#include <string>

#include "access/judge.h"
#include "access/reader_windows.h"
#include "keyfile/keyfile.h"
#include "keyfile/stored.h"
#include "platform/accounts.h"
#include "platform/windows_account.h"
#include "platform/windows_owned.h"
#include "platform/windows_system.h"
#include "platform/windows_text.h"

namespace ostrelay::keyfile {
namespace {

using platform::Handle;
using platform::SystemText;
using platform::Wide;

// Names this program and this use: a blob made by anything else for
// another purpose does not decrypt here.
constexpr char kEntropy[] = "ostrelay API key file v1";
// Every DPAPI blob starts with its format version, 1, and the 16-byte id
// of the provider that made it.
constexpr unsigned char kBlobVersion[] = {0x01, 0x00, 0x00, 0x00};
constexpr std::size_t kBlobHeader = sizeof kBlobVersion + 16;

Error SystemError(std::string_view op, const std::string& path, DWORD code) {
  return Error{std::string(op) + " " + path + ": " + SystemText(code)};
}

Error Refusal(const std::string& path, std::string_view why) {
  return Error{path + ": " + std::string(why)};
}

// A DPAPI output, wiped before it is given back.
struct Blob {
  DATA_BLOB b{};
  ~Blob() {
    if (b.pbData != nullptr) {
      ::SecureZeroMemory(b.pbData, b.cbData);
      ::LocalFree(b.pbData);
    }
  }
};

DATA_BLOB Entropy() {
  return {static_cast<DWORD>(sizeof kEntropy - 1),
          reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
}

// The SID of account in string form; no account means the default one.
Result<std::string> AccountSid(const std::string& account) {
  const std::string name = account.empty() ? std::string(platform::kDefaultAccount) : account;
  Result<platform::Sid> sid = platform::AccountSid(name);
  if (!sid.ok()) return Error{"account " + AccountHint(name) + ": " + sid.error().text};
  return sid.value().String();
}

}  // namespace

Status WriteKeyFile(const std::string& path, std::string_view key, const std::string& account) {
  if (Status s = CheckKeyToWrite(key); !s.ok()) return s;
  Result<std::string> sid = AccountSid(account);
  if (!sid.ok()) return sid.error();

  // Protected (no inheritance): SYSTEM and Administrators full control,
  // the account read.
  std::string sddl = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;";
  sddl.append(sid.value()).append(")");
  const Result<platform::LocalBlock<void>> descriptor = platform::DescriptorFromSddl(sddl);
  if (!descriptor.ok()) return Error{"access list for " + path + ": " + descriptor.error().text};

  DATA_BLOB plain{static_cast<DWORD>(key.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(key.data()))};
  DATA_BLOB entropy = Entropy();
  Blob sealed;
  if (!::CryptProtectData(&plain, L"ostrelay API key", &entropy, nullptr, nullptr,
                          CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &sealed.b)) {
    return Error{"protect the API key: " + SystemText(::GetLastError())};
  }

  const std::size_t end = path.find_last_of("\\/:");
  const std::size_t name = end == std::string::npos ? 0 : end + 1;
  const std::string temp = path.substr(0, name) + TempNameStart(path.substr(name)) +
                           std::to_string(::GetCurrentProcessId());
  const std::wstring wide_temp = Wide(temp);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.value().get(), FALSE};
  {
    Handle file(::CreateFileW(wide_temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      return SystemError("CreateFile", temp, ::GetLastError());
    }
    Status written = platform::WriteAll(
        file.get(),
        std::string_view(reinterpret_cast<const char*>(sealed.b.pbData), sealed.b.cbData));
    if (written.ok() && !::FlushFileBuffers(file.get())) {
      written = Error{SystemText(::GetLastError())};
    }
    if (!written.ok()) {
      ::DeleteFileW(wide_temp.c_str());
      return Error{"WriteFile " + temp + ": " + written.error().text};
    }
  }
  // The file keeps its own access list when it takes the old one's place.
  if (!::MoveFileExW(wide_temp.c_str(), Wide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    ::DeleteFileW(wide_temp.c_str());
    return SystemError("MoveFileEx", path, code);
  }
  return {};
}

Result<std::string> ReadStoredKey(const std::string& path) {
  // The system would take a NUL as the end of the name and open another file.
  if (path.find('\0') != std::string::npos)
    return Error{"the key file's name holds a NUL character"};
  // FILE_SHARE_DELETE: ostrelay-key set may put a new file in its place
  // meanwhile; this run goes on with the old one.
  Handle file(::CreateFileW(Wide(path).c_str(), GENERIC_READ | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return SystemError("open", path, ::GetLastError());
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Refusal(path, "it is not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return SystemError("GetFileInformationByHandle", path, ::GetLastError());
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Refusal(path, "it is not a regular file");
  }
  if (info.nFileSizeHigh != 0 || info.nFileSizeLow > kMaxFileSize) {
    return Refusal(path, "it is larger than " + std::to_string(kMaxFileSize) + " bytes");
  }

  Result<access::Security> security = access::ReadSecurity(file.get(), path);
  if (!security.ok()) return security.error();
  if (Status s = access::JudgeKeyFileSecurity(security.value()); !s.ok()) {
    return Refusal(path, s.error().text);
  }

  std::string data(kMaxFileSize + 1, '\0');
  DWORD size = 0;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), data.data() + size, static_cast<DWORD>(data.size()) - size, &n,
                    nullptr)) {
      return SystemError("read", path, ::GetLastError());
    }
    if (n == 0) break;
    size += n;
    if (size == data.size()) break;
  }
  if (size > kMaxFileSize) {
    return Refusal(path, "it is larger than " + std::to_string(kMaxFileSize) + " bytes");
  }
  if (size < kBlobHeader || std::memcmp(data.data(), kBlobVersion, sizeof kBlobVersion) != 0) {
    return Refusal(path, "it is not a DPAPI-protected key file; write it with ostrelay-key set");
  }
  DATA_BLOB sealed{size, reinterpret_cast<BYTE*>(data.data())};
  DATA_BLOB entropy = Entropy();
  Blob plain;
  if (!::CryptUnprotectData(&sealed, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &plain.b)) {
    return Refusal(path,
                   "it does not decrypt on this machine (made on another machine or for "
                   "another purpose, or damaged): " +
                       SystemText(::GetLastError()));
  }
  if (plain.b.cbData == 0) return Refusal(path, "it holds no key");
  return std::string(reinterpret_cast<const char*>(plain.b.pbData), plain.b.cbData);
}

}  // namespace ostrelay::keyfile
