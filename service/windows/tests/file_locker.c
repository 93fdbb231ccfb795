/* Holds a file open with no sharing at all, as a program that keeps it open would, for the Wine
   checks of the installer: a file it holds can be neither written, renamed nor deleted. Prints
   "locked" once it holds the file, then keeps it for the number of seconds given (default 60). */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: file_locker FILE [SECONDS]\n");
    return 2;
  }
  const DWORD seconds = argc > 2 ? (DWORD)wcstoul(argv[2], NULL, 10) : 60;
  const HANDLE file =
      CreateFileW(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "cannot open: error %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  printf("locked\n");
  fflush(stdout);
  Sleep(seconds * 1000);
  CloseHandle(file);
  return 0;
}
