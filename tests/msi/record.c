/* Stands in for a system tool (schtasks.exe, or one that Wine lacks):
   appends its own command line, as UTF-8 and one line per run, to the file
   that OSTRELAY_RECORD_FILE names, keeps a copy of the file that a
   `/XML "PATH"` argument names as that file's name plus ".xml", and ends
   with status 0. Without OSTRELAY_RECORD_FILE it ends with status 1, as a
   tool that fails. */
#include <wchar.h>
#include <windows.h>

static void copy_xml(const wchar_t *line, const wchar_t *record) {
  const wchar_t *at = wcsstr(line, L"/XML \"");
  if (!at) return;
  at += 6;
  const wchar_t *end = wcschr(at, L'"');
  if (!end || end - at >= MAX_PATH) return;
  wchar_t source[MAX_PATH], copy[MAX_PATH + 8];
  wmemcpy(source, at, (size_t)(end - at));
  source[end - at] = L'\0';
  if (wcslen(record) + 5 > MAX_PATH + 7) return;
  wcscpy(copy, record);
  wcscat(copy, L".xml");
  CopyFileW(source, copy, FALSE);
}

int wmain(void) {
  wchar_t path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"OSTRELAY_RECORD_FILE", path, MAX_PATH)) return 1;
  const wchar_t *line = GetCommandLineW();
  copy_xml(line, path);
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
