/* A stand-in for a game, for the Wine runs of the real service in game mode: built under the name
   of a game's process rule (cs2.exe), it prints "pid <its process id>" for the check to expect in
   the list the service tells the split driver, then runs for the number of seconds given (default
   30) and exits. It sends nothing: the stand-in driver plays the game's connects. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  const DWORD seconds = argc > 1 ? (DWORD)strtoul(argv[1], NULL, 10) : 30;
  printf("pid %lu\n", GetCurrentProcessId());
  fflush(stdout);
  Sleep(seconds * 1000);
  return 0;
}
