// The data folder on Windows. A file of its own: only the programs that use
// the data folder import shell32 and ole32 for it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include "platform/windows_system.h"
#include "platform/windows_text.h"

namespace ostrelay::platform {

Result<std::string> DataFolder() {
  PWSTR path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
  std::wstring folder = SUCCEEDED(hr) && path != nullptr ? path : L"";
  ::CoTaskMemFree(path);  // also when the call failed
  if (FAILED(hr)) {
    return Error{"cannot find the ProgramData folder: " + SystemText(static_cast<DWORD>(hr))};
  }
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return Narrow(folder + L"ostrelay");
}

}  // namespace ostrelay::platform
