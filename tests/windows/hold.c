/* Holds a file open the way a log viewer, a tail window or a backup agent
 * does: read and write access, sharing reading and writing but not
 * deletion, so that the file can be neither moved nor replaced meanwhile.
 *
 *   hold.exe PATH
 *
 * Writes "held" and a line feed to standard output once the file is open,
 * then keeps it open until standard input ends. Exits 1 when the file
 * cannot be opened. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: hold.exe PATH\n", stderr);
    return 2;
  }
  HANDLE file =
      CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "hold.exe: CreateFileA failed with error %lu\n", GetLastError());
    return 1;
  }
  fputs("held\n", stdout);
  fflush(stdout);
  char buffer[256];
  DWORD got = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(in, buffer, sizeof buffer, &got, NULL) && got > 0) {
  }
  CloseHandle(file);
  return 0;
}
