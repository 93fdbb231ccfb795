/* A controller that sends a status request and then never reads the answer, holding its end of
   the control pipe for the number of seconds given (default 30). Prints "sent" once the request
   is out. For the Wine runs of the real service (scripts/build-windows). */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  const DWORD hold_seconds = argc > 1 ? (DWORD)strtoul(argv[1], NULL, 10) : 30;
  HANDLE pipe = CreateFileW(L"\\\\.\\pipe\\Quorvane.Control.v1", GENERIC_READ | GENERIC_WRITE, 0,
                            NULL, OPEN_EXISTING, 0, NULL);
  if (pipe == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "open pipe failed: %lu\n", GetLastError());
    return 1;
  }
  /* magic 0x5156524E, version 1, op 1 (status), request id 0, no payload; little-endian. */
  const unsigned char request[20] = {0x4E, 0x52, 0x56, 0x51, 1, 0, 1, 0};
  DWORD written = 0;
  if (!WriteFile(pipe, request, sizeof(request), &written, NULL) || written != sizeof(request)) {
    fprintf(stderr, "write failed: %lu\n", GetLastError());
    return 1;
  }
  printf("sent\n");
  fflush(stdout);
  Sleep(hold_seconds * 1000);
  CloseHandle(pipe);
  return 0;
}
