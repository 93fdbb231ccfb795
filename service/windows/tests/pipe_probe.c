/* Tells whether the control pipe exists and has a free instance, without connecting to it:
   prints "free", "busy" or "absent". For the Wine runs of the real service, which must know
   that a controller holds the pipe before they go on. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  /* A wait of 0 would mean the pipe's default time-out; 1 ms is as good as none. */
  if (WaitNamedPipeW(L"\\\\.\\pipe\\Quorvane.Control.v1", 1)) {
    printf("free\n");
  } else {
    printf(GetLastError() == ERROR_SEM_TIMEOUT ? "busy\n" : "absent\n");
  }
  return 0;
}
