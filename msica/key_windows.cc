// The key's custom actions: %ProgramData%\ostrelay\api-key written from
// TASK_KEY or the file that KEY_FILE names when there is none yet, taken
// back on rollback, removed on uninstall. Before it writes,
// OstrelayWriteKey leaves an empty api-key.rollback, which says that there
// was no file; the rollback action reads that, the commit action removes
// it. (A file that an earlier version's OstrelayWriteKey replaced and set
// aside as api-key.rollback is put back the same way.)
#include <string>

#include "keyfile/key.h"
#include "keyfile/keyfile.h"
#include "msica/actions.h"
#include "msica/folder.h"
#include "msica/session.h"
#include "platform/platform.h"

namespace ostrelay::msica {
namespace {

struct KeyPaths {
  std::wstring key, aside;
};

Result<KeyPaths> Paths() {
  Result<std::wstring> key = DataFile(platform::kKeyFileName);
  if (!key.ok()) return key.error();
  Result<std::wstring> aside = DataFile(kKeyAsideName);
  if (!aside.ok()) return aside.error();
  return KeyPaths{key.value(), aside.value()};
}

// Removes a file; one that is not there is no error. Logs what it did.
void Remove(MSIHANDLE session, const std::wstring& path) {
  if (::DeleteFileW(path.c_str())) {
    LogLine(session, "removed " + Narrow(path));
  } else if (const DWORD e = ::GetLastError();
             e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) {
    LogLine(session, "cannot remove " + Narrow(path) + ": " + SystemText(e));
  }
}

// The key that KEY_FILE's file holds, read as SYSTEM; errors name the file
// and never the key.
Result<std::string> KeyFromFile(const std::string& path) {
  Result<platform::Buffer> bytes = platform::ReadFile(path);
  if (!bytes.ok()) return Error{"KEY_FILE: " + bytes.error().text};
  Result<std::string> key = keyfile::DecodeKeySource(bytes->view());
  if (!key.ok()) return Error{"KEY_FILE " + path + ": " + key.error().text};
  return key;
}

UINT WriteKey(MSIHANDLE session) {
  std::string data = GetProperty(session, L"CustomActionData");
  Result<KeyData> split = SplitKeyData(data);
  Wipe(data);
  if (!split.ok()) return Fail(session, split.error().text);
  KeyData& fields = split.value();
  if (fields.account.empty()) fields.account = std::string(kDefaultAccount);
  const char* property = fields.from_file ? "KEY_FILE" : "TASK_KEY";

  Result<KeyPaths> paths = Paths();
  if (paths.ok() && Exists(paths->key)) {
    Wipe(fields.value);
    LogLine(session, KeptLine(Narrow(paths->key), property));
    return ERROR_SUCCESS;
  }
  Status status;
  if (!paths.ok()) {
    status = paths.error();
  } else if (fields.from_file) {
    Result<std::string> key = KeyFromFile(fields.value);
    if (!key.ok()) {
      status = key.error();
    } else {
      status = MarkNoEarlierFile(paths.value().aside);
      if (status.ok())
        status = keyfile::WriteKeyFile(Narrow(paths->key), key.value(), fields.account);
      Wipe(key.value());
    }
  } else if (fields.value.empty()) {
    status = Error{"TASK_KEY is empty"};
  } else {
    status = MarkNoEarlierFile(paths.value().aside);
    if (status.ok()) {
      status = keyfile::WriteKeyFile(Narrow(paths->key), fields.value, fields.account);
    }
  }
  Wipe(fields.value);
  if (!status.ok()) return Fail(session, status.error().text);
  LogLine(session,
          "wrote " + Narrow(paths->key) + " from " + property + ", readable by " + fields.account);
  return ERROR_SUCCESS;
}

UINT Rollback(MSIHANDLE session) {
  Result<KeyPaths> paths = Paths();
  if (!paths.ok()) return ERROR_SUCCESS;
  const std::wstring& key = paths->key;
  const std::wstring& aside = paths->aside;
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!::GetFileAttributesExW(aside.c_str(), GetFileExInfoStandard, &info)) return ERROR_SUCCESS;
  if (info.nFileSizeLow == 0 && info.nFileSizeHigh == 0) {
    // There was no key file before this install.
    Remove(session, key);
    Remove(session, aside);
  } else if (::MoveFileExW(aside.c_str(), key.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    LogLine(session, "put back the earlier " + Narrow(key));
  } else {
    LogLine(session, "cannot put back the earlier " + Narrow(key) + " from " + Narrow(aside) +
                         ": " + SystemText(::GetLastError()));
  }
  return ERROR_SUCCESS;
}

UINT Commit(MSIHANDLE session) {
  if (Result<KeyPaths> paths = Paths(); paths.ok()) Remove(session, paths->aside);
  return ERROR_SUCCESS;
}

UINT RemoveKey(MSIHANDLE session) {
  if (Result<KeyPaths> paths = Paths(); paths.ok()) {
    Remove(session, paths->key);
    Remove(session, paths->aside);
  }
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace ostrelay::msica

extern "C" UINT __stdcall OstrelayWriteKey(MSIHANDLE session) {
  return ostrelay::msica::Guarded(session, ostrelay::msica::WriteKey);
}
extern "C" UINT __stdcall OstrelayKeyRollback(MSIHANDLE session) {
  return ostrelay::msica::Guarded(session, ostrelay::msica::Rollback);
}
extern "C" UINT __stdcall OstrelayKeyCommit(MSIHANDLE session) {
  return ostrelay::msica::Guarded(session, ostrelay::msica::Commit);
}
extern "C" UINT __stdcall OstrelayRemoveKey(MSIHANDLE session) {
  return ostrelay::msica::Guarded(session, ostrelay::msica::RemoveKey);
}
