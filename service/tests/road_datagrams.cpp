// The game route mode's road tests' datagram ends (IPv4, UDP).
//   road_datagrams send HOST PORT COUNT LOCAL_PORT TAG
//     A stand-in game: opens its socket first thing, binds LOCAL_PORT (0: any), then sends
//     "TAG SEQUENCE" to HOST:PORT every millisecond, COUNT times (0: until killed).
//   road_datagrams sockets COUNT
//     Creates and closes COUNT UDP sockets and prints the mean nanoseconds one took (for the
//     benchmark of the socket-creation hook).
//   road_datagrams receive HOST PORT
//     The game server: writes one line per datagram to standard output, flushed at once:
//     "RECEIVED_AT_NS SOURCE_ADDRESS PAYLOAD", the time on the realtime clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

sockaddr_in Address(const char* host, const char* port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
  if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
    std::fprintf(stderr, "road_datagrams: not an IPv4 address: %s\n", host);
    std::exit(2);
  }
  return address;
}

int Send(int fd, const char* host, const char* port, long count, const char* local_port,
         const char* tag) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(std::atoi(local_port)));
  const int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    std::perror("road_datagrams: bind");
    return 1;
  }
  const sockaddr_in server = Address(host, port);
  for (long sequence = 0; count == 0 || sequence < count; ++sequence) {
    const std::string payload = std::string(tag) + " " + std::to_string(sequence);
    // A failed send (no route yet) is simply a datagram the server never sees.
    sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&server),
           sizeof server);
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return 0;
}

int CreateSockets(long count) {
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (long i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 1;
    close(fd);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double ns = static_cast<double>(end.tv_sec - start.tv_sec) * 1e9 +
                    static_cast<double>(end.tv_nsec - start.tv_nsec);
  std::printf("%.1f\n", count > 0 ? ns / static_cast<double>(count) : 0.0);
  return 0;
}

int Receive(const char* host, const char* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in address = Address(host, port);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("road_datagrams: receive");
    return 1;
  }
  char payload[512];
  for (;;) {
    sockaddr_in source{};
    socklen_t length = sizeof source;
    const ssize_t got =
        recvfrom(fd, payload, sizeof payload - 1, 0, reinterpret_cast<sockaddr*>(&source), &length);
    if (got < 0) continue;
    payload[got] = '\0';
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char source_text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &source.sin_addr, source_text, sizeof source_text);
    std::printf("%lld %s %s\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                source_text, payload);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "send") == 0) {
    // The socket comes before anything else: a game that opens it at once.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 1;
    return Send(fd, argv[2], argv[3], std::atol(argv[4]), argv[5], argv[6]);
  }
  if (argc == 4 && std::strcmp(argv[1], "receive") == 0) return Receive(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "sockets") == 0) return CreateSockets(std::atol(argv[2]));
  std::fprintf(stderr,
               "usage: road_datagrams send HOST PORT COUNT LOCAL_PORT TAG\n"
               "       road_datagrams sockets COUNT\n"
               "       road_datagrams receive HOST PORT\n");
  return 2;
}
