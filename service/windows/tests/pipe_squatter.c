/* A program that takes the control pipe's name before the service does, for the Wine runs of
   the real service: it creates \\.\pipe\Quorvane.Control.v1 itself, prints "listening", then for
   the number of seconds given (default 10) accepts controllers and counts every byte they send.
   At the end it prints "received <n>" and exits, freeing the name. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static ULONGLONG Remaining(ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  return now < deadline ? deadline - now : 0;
}

/* Waits for the overlapped operation until the deadline; cancels it when the time is up. */
static BOOL Finish(HANDLE pipe, OVERLAPPED* overlapped, ULONGLONG deadline, DWORD* moved) {
  if (WaitForSingleObject(overlapped->hEvent, (DWORD)Remaining(deadline)) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, overlapped);
    GetOverlappedResult(pipe, overlapped, moved, TRUE);
    return FALSE;
  }
  return GetOverlappedResult(pipe, overlapped, moved, FALSE);
}

int main(int argc, char** argv) {
  const DWORD seconds = argc > 1 ? (DWORD)strtoul(argv[1], NULL, 10) : 10;
  const ULONGLONG deadline = GetTickCount64() + seconds * 1000ull;
  HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\Quorvane.Control.v1",
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1,
                                 65536, 65536, 0, NULL);
  if (pipe == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "create pipe failed: %lu\n", GetLastError());
    return 1;
  }
  HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
  printf("listening\n");
  fflush(stdout);

  unsigned long long received = 0;
  while (Remaining(deadline) > 0) {
    OVERLAPPED overlapped = {0};
    overlapped.hEvent = event;
    ResetEvent(event);
    DWORD moved = 0;
    BOOL connected = ConnectNamedPipe(pipe, &overlapped);
    if (!connected) {
      const DWORD error = GetLastError();
      if (error == ERROR_PIPE_CONNECTED) {
        connected = TRUE;
      } else if (error == ERROR_IO_PENDING) {
        connected = Finish(pipe, &overlapped, deadline, &moved);
      }
    }
    if (!connected) break;
    for (;;) {
      char buffer[4096];
      ResetEvent(event);
      OVERLAPPED read = {0};
      read.hEvent = event;
      moved = 0;
      if (!ReadFile(pipe, buffer, sizeof(buffer), NULL, &read) &&
          GetLastError() != ERROR_IO_PENDING) {
        break; /* the controller hung up */
      }
      if (!Finish(pipe, &read, deadline, &moved) || moved == 0) break;
      received += moved;
    }
    DisconnectNamedPipe(pipe);
  }
  CloseHandle(pipe);
  printf("received %llu\n", received);
  return 0;
}
