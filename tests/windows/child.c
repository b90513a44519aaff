/* Stands in for ostrelay.exe under the launcher: writes what it is told to
 * standard error, hands over a class of failure the way the exe does, and
 * ends with the status it is told.
 *
 *   ostrelay.exe STATUS TEXT [CLASS]
 *
 * TEXT goes to standard error as it is, except that each "\n" in it
 * becomes a line feed (a TEXT without one ends without a line end). CLASS,
 * when given, is written with a line feed to the file that the variable
 * OSTRELAY_CAUSE_FILE names; without the variable the program says so and
 * exits 99. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fputs("usage: ostrelay.exe STATUS TEXT [CLASS]\n", stderr);
    return 98;
  }
  for (const char* p = argv[2]; *p; ++p) {
    if (p[0] == '\\' && p[1] == 'n') {
      fputc('\n', stderr);
      ++p;
    } else {
      fputc(*p, stderr);
    }
  }
  fflush(stderr);
  if (argc == 4) {
    const char* path = getenv("OSTRELAY_CAUSE_FILE");
    if (path == NULL || !*path) {
      fputs("child.exe: OSTRELAY_CAUSE_FILE is not set\n", stderr);
      return 99;
    }
    FILE* file = fopen(path, "wb");
    if (file == NULL) return 97;
    fprintf(file, "%s\n", argv[3]);
    fclose(file);
  }
  return atoi(argv[1]);
}
