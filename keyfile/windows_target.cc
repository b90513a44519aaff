// The checks made on Windows before a key file is written: what is in the
// file's place, the account that will read it, and the leftovers of a set
// that was killed before its rename.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>
#include <vector>

#include "keyfile/keyfile.h"
#include "platform/accounts.h"
#include "platform/windows_account.h"
#include "platform/windows_owned.h"
#include "platform/windows_text.h"

namespace ostrelay::keyfile {
namespace {

using platform::Narrow;
using platform::SystemText;
using platform::Wide;

// path's folder part, with its last separator ("" for a bare name).
std::string FolderPart(const std::string& path) {
  const std::size_t end = path.find_last_of("\\/:");
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// What is in path's place, opened without following a reparse point;
// empty when it may be replaced.
std::string Refusal(HANDLE h) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return "it is a device, not a key file";
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return {};
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder, not a key file";
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return {};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
      tag.ReparseTag == IO_REPARSE_TAG_SYMLINK) {
    return {};
  }
  return "it is a reparse point that is not a symbolic link, not a key file";
}

}  // namespace

Status CheckTarget(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error{"the file's name holds a NUL character"};
  if (IsWindowsDeviceName(path)) return Error{path + ": it names a device, not a key file"};
  const platform::Handle h(
      ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // Nothing there, or nothing this account may look at: the write says why.
  if (!h.valid()) return {};
  const std::string why = Refusal(h.get());
  if (why.empty()) return {};
  return Error{path + ": " + why};
}

Status CheckAccount(const std::string& account) {
  const std::string name = account.empty() ? std::string(platform::kDefaultAccount) : account;
  const Result<platform::Sid> sid = platform::AccountSid(name);
  if (!sid.ok()) {
    return Error{"account " + AccountHint(name) + " cannot be found: " + sid.error().text};
  }
  if (Status s = JudgeReaderSid(sid.value().String()); !s.ok()) {
    return Error{"account " + account + ": " + s.error().text};
  }
  return {};
}

Leftovers RemoveLeftovers(const std::string& path) {
  Leftovers found;
  const std::string folder = FolderPart(path);
  const std::string name = path.substr(folder.size());
  WIN32_FIND_DATAW entry{};
  const platform::FindHandle listing(
      ::FindFirstFileW(Wide(folder + TempNameStart(name) + "*").c_str(), &entry));
  if (!listing.valid()) return found;
  std::vector<std::string> names;
  do {
    const std::string candidate = Narrow(entry.cFileName);
    if (IsLeftoverName(name, candidate)) names.push_back(candidate);
  } while (::FindNextFileW(listing.get(), &entry));
  for (const std::string& leftover : names) {
    const std::string full = folder + leftover;
    // A set that is writing it holds it open without sharing: the delete
    // fails and the file stays.
    if (::DeleteFileW(Wide(full).c_str())) {
      found.removed.push_back(full);
    } else {
      found.kept.push_back(full + ": " + SystemText(::GetLastError()));
    }
  }
  return found;
}

}  // namespace ostrelay::keyfile
