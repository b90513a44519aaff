/* A stand-in for a DLL that someone dropped beside ostrelay.exe or in its
 * working directory under the name of a system DLL (bcrypt.dll, crypt32.dll,
 * secur32.dll). Loading it is the fault: it says so on standard error and
 * ends the process with status 57 before the program can go on. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    static const char text[] = "planted DLL loaded\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, NULL);
    ExitProcess(57);
  }
  return TRUE;
}
