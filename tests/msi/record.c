/* Stands in for a system tool that Wine lacks (eventcreate.exe): appends
   its own command line, as UTF-8 and one line per run, to the file that
   OSTRELAY_RECORD_FILE names, and ends with status 0. */
#include <windows.h>

int wmain(void) {
  wchar_t path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"OSTRELAY_RECORD_FILE", path, MAX_PATH)) return 1;
  const wchar_t *line = GetCommandLineW();
  int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, NULL, 0, NULL, NULL);
  char *text = HeapAlloc(GetProcessHeap(), 0, (SIZE_T)n + 1);
  if (!text) return 1;
  WideCharToMultiByte(CP_UTF8, 0, line, -1, text, n, NULL, NULL);
  text[n - 1] = '\n';
  HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) return 1;
  DWORD written;
  BOOL ok = WriteFile(f, text, (DWORD)n, &written, NULL);
  CloseHandle(f);
  return ok ? 0 : 1;
}
