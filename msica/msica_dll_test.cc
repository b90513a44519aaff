// ostrelay-msica.dll loads, and exports each custom action by the name the
// MSI's CustomAction table gives it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// The DLL sits in the build folder, one above this test.
std::wstring DllPath() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  for (int up = 0; up < 2; ++up) path.resize(path.find_last_of(L"\\/"));
  return path + L"\\ostrelay-msica.dll";
}

TEST(MsicaDllTest, ExportsEachAction) {
  const HMODULE dll = ::LoadLibraryExW(DllPath().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(dll, nullptr) << "LoadLibrary failed: " << ::GetLastError();
  for (const char* name :
       {"OstrelayDataFolder", "OstrelayWriteKey", "OstrelayKeyRollback", "OstrelayKeyCommit",
        "OstrelayRemoveKey", "OstrelaySitesFile", "OstrelayCheckAccess", "OstrelayInstallFolder",
        "OstrelayKeySources", "OstrelayMoveTaskKey", "OstrelayRemoveLastRun"}) {
    EXPECT_NE(::GetProcAddress(dll, name), nullptr) << name;
  }
  ::FreeLibrary(dll);
}

}  // namespace
