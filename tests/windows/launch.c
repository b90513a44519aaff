/* Starts a program with a command line written exactly as given, the way a
 * command interpreter or a service manager would, and passes on its exit
 * status. The Wine tests need this: wine itself rebuilds the command line
 * of the program it starts.
 *
 *   launch.exe APPLICATION COMMAND-LINE
 *
 * APPLICATION is the file to run, or "" to let CreateProcessW find the
 * first word of COMMAND-LINE (current directory, then PATH). COMMAND-LINE
 * may be empty. The child inherits the current directory, the environment
 * and the standard handles. */
#include <stdio.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fwprintf(stderr, L"usage: launch.exe APPLICATION COMMAND-LINE\n");
    return 125;
  }
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const wchar_t* application = argv[1][0] ? argv[1] : NULL;
  /* CreateProcessW may write into the command line, so it gets a copy. */
  size_t n = wcslen(argv[2]);
  wchar_t* command_line = HeapAlloc(GetProcessHeap(), 0, (n + 1) * sizeof(wchar_t));
  if (command_line == NULL) return 125;
  CopyMemory(command_line, argv[2], (n + 1) * sizeof(wchar_t));
  if (!CreateProcessW(application, command_line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
    fwprintf(stderr, L"launch.exe: CreateProcessW failed with error %lu\n", GetLastError());
    return 126;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 127;
  GetExitCodeProcess(pi.hProcess, &status);
  return (int)status;
}
