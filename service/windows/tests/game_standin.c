/* A stand-in for a game, for the Wine runs of the real service in game mode: built under the name
   of a game's process rule (cs2.exe), it prints "pid <its process id>" for the check to expect in
   the list the service tells the split driver, then runs for the number of seconds given (default
   30) and exits. Meanwhile it holds what a game holds, on loopback only: a UDP socket, which the
   service counts among the game's live flows once a destination of the game's is routed (a UDP
   row names no peer), and a TCP connection to itself, which it does not count (its peer,
   127.0.0.1, is not routed through the tunnel); it prints "sockets" once they are open. Wine 8
   names no socket's owner, so the local ports are written with the process id to the file given
   as the second argument, for the IP Helper stand-in to fill in. It sends nothing: the stand-in
   driver plays the game's connects. */
#include <stdio.h>
#include <stdlib.h>
/* clang-format off */
#include <winsock2.h>
#include <windows.h>
/* clang-format on */

static unsigned PortOf(SOCKET socket_handle) {
  struct sockaddr_in address = {0};
  int length = sizeof address;
  if (getsockname(socket_handle, (struct sockaddr*)&address, &length) != 0) return 0;
  return ntohs(address.sin_port);
}

/* A UDP socket and a connected TCP pair on 127.0.0.1, their ports listed in `owners`; false when
   one could not be made. */
static BOOL OpenSockets(const char* owners) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return FALSE;
  struct sockaddr_in loopback = {0};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof loopback;
  const SOCKET udp = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (udp == INVALID_SOCKET || listener == INVALID_SOCKET || client == INVALID_SOCKET) return FALSE;
  if (bind(udp, (struct sockaddr*)&loopback, sizeof loopback) != 0) return FALSE;
  if (bind(listener, (struct sockaddr*)&loopback, sizeof loopback) != 0 || listen(listener, 1) != 0)
    return FALSE;
  if (getsockname(listener, (struct sockaddr*)&loopback, &length) != 0) return FALSE;
  if (connect(client, (struct sockaddr*)&loopback, sizeof loopback) != 0) return FALSE;
  if (accept(listener, NULL, NULL) == INVALID_SOCKET) return FALSE;
  FILE* file = owners != NULL ? fopen(owners, "w") : NULL;
  if (file == NULL) return owners == NULL;
  const unsigned long pid = GetCurrentProcessId();
  fprintf(file, "udp %u %lu\ntcp %u %lu\ntcp %u %lu\n", PortOf(udp), pid, PortOf(client), pid,
          PortOf(listener), pid);
  return fclose(file) == 0;
}

int main(int argc, char** argv) {
  const DWORD seconds = argc > 1 ? (DWORD)strtoul(argv[1], NULL, 10) : 30;
  printf("pid %lu\n", GetCurrentProcessId());
  fflush(stdout);
  if (OpenSockets(argc > 2 ? argv[2] : NULL)) {
    printf("sockets\n");
  } else {
    printf("no sockets (%d)\n", WSAGetLastError());
  }
  fflush(stdout);
  Sleep(seconds * 1000);
  return 0;
}
