/* A controller that holds a connection to the control pipe idle for as long as a check wants:
   it connects, prints "connected", and sends nothing until its standard input ends. Then it sends
   a status request and waits up to 3 s for the whole answer: prints "answered" when it came,
   "no answer" otherwise (the service had dropped it, or stopped). For the Wine runs of the real
   service (scripts/build-windows). */
#include <stdio.h>
#include <windows.h>

/* Waits for the overlapped operation up to `wait_ms`; cancels it when the time is up. */
static BOOL Finish(HANDLE pipe, OVERLAPPED* overlapped, DWORD wait_ms, DWORD* moved) {
  if (WaitForSingleObject(overlapped->hEvent, wait_ms) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, overlapped);
    GetOverlappedResult(pipe, overlapped, moved, TRUE);
    return FALSE;
  }
  return GetOverlappedResult(pipe, overlapped, moved, FALSE);
}

static BOOL Transfer(HANDLE pipe, BOOL write, unsigned char* data, DWORD size, DWORD wait_ms) {
  OVERLAPPED overlapped = {0};
  overlapped.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
  DWORD moved = 0;
  BOOL ok = write ? WriteFile(pipe, data, size, NULL, &overlapped)
                  : ReadFile(pipe, data, size, NULL, &overlapped);
  if (ok || GetLastError() == ERROR_IO_PENDING) ok = Finish(pipe, &overlapped, wait_ms, &moved);
  CloseHandle(overlapped.hEvent);
  return ok && moved == size;
}

int main(void) {
  HANDLE pipe = CreateFileW(L"\\\\.\\pipe\\Quorvane.Control.v1", GENERIC_READ | GENERIC_WRITE, 0,
                            NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
  if (pipe == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "open pipe failed: %lu\n", GetLastError());
    return 1;
  }
  printf("connected\n");
  fflush(stdout);
  char input[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), input, sizeof(input), &got, NULL) && got > 0) {
  }
  /* magic 0x5156524E, version 1, op 1 (status), request id 0, no payload; little-endian. */
  unsigned char request[20] = {0x4E, 0x52, 0x56, 0x51, 1, 0, 1, 0};
  unsigned char answer[24 + 16]; /* the header and {"state":"idle"} */
  const BOOL answered = Transfer(pipe, TRUE, request, sizeof(request), 3000) &&
                        Transfer(pipe, FALSE, answer, sizeof(answer), 3000);
  printf(answered ? "answered\n" : "no answer\n");
  CloseHandle(pipe);
  return 0;
}
