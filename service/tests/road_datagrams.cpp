// The game route mode's road tests' stand-in games and game servers (IPv4).
//   road_datagrams [--comm NAME] MODE ...
//     --comm NAME: the process first renames itself (its main thread's command name, as a game
//     or a compatibility layer's loader does) before anything else.
//   road_datagrams send HOST PORT COUNT LOCAL_PORT TAG
//     A stand-in game: opens its socket first thing, binds LOCAL_PORT (0: any), then sends
//     "TAG SEQUENCE" to HOST:PORT every millisecond, COUNT times (0: until killed).
//   road_datagrams play HOST PORT INTERVAL_MS LOCAL_PORT TAG
//     A game that plays: sends "TAG SEQUENCE" every INTERVAL_MS until killed, and writes a line
//     per datagram its server sends it: "RECEIVED_AT_NS SOURCE_ADDRESS PAYLOAD".
//   road_datagrams sockets COUNT
//     Creates and closes COUNT UDP sockets and prints the mean nanoseconds one took (for the
//     benchmark of the socket-creation hook).
//   road_datagrams receive HOST PORT
//     The game server: writes one line per datagram to standard output, flushed at once:
//     "RECEIVED_AT_NS SOURCE_ADDRESS PAYLOAD", the time on the realtime clock.
//   road_datagrams stream HOST PORT INTERVAL_MS
//     A game server that also streams: as `receive`, and sends "stream SEQUENCE" every
//     INTERVAL_MS to every address and port it heard from within the last 250 ms.
//   road_datagrams tcp-serve HOST PORT
//     A TCP game server: echoes every line; writes "CONNECTED_AT_NS SOURCE_ADDRESS connected" per
//     connection it accepts.
//   road_datagrams tcp-play HOST PORT INTERVAL_MS
//     A TCP game: sends a line every INTERVAL_MS and reads the echoes, writing "AT_NS echo" per
//     echo; a connection that fails is reported ("AT_NS reset ERRNO") and made again at once
//     ("AT_NS connected").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

long long NowNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::string Text(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

void PrintLine(const std::string& source, const char* payload) {
  std::printf("%lld %s %s\n", NowNs(CLOCK_REALTIME), source.c_str(), payload);
  std::fflush(stdout);
}

bool BindLocal(int fd, const char* local_port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(std::atoi(local_port)));
  const int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    std::perror("road_datagrams: bind");
    return false;
  }
  return true;
}

// Receives what is waiting on `fd` without blocking, writing a line per datagram when `print`.
void DrainReceived(int fd, bool print) {
  char payload[512];
  for (;;) {
    sockaddr_in source{};
    socklen_t length = sizeof source;
    const ssize_t got = recvfrom(fd, payload, sizeof payload - 1, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&source), &length);
    if (got < 0) return;
    payload[got] = '\0';
    if (print) PrintLine(Text(source), payload);
  }
}

// Sends "TAG SEQUENCE" every `interval_ms`, COUNT times (0: forever); prints what comes back
// when `print_received`.
int Send(int fd, const char* host, const char* port, long count, long interval_ms,
         const char* local_port, const char* tag, bool print_received) {
  if (!BindLocal(fd, local_port)) return 1;
  const sockaddr_in server = Address(host, port);
  long long next = NowNs(CLOCK_MONOTONIC);
  for (long sequence = 0; count == 0 || sequence < count; ++sequence) {
    const std::string payload = std::string(tag) + " " + std::to_string(sequence);
    // A failed send (no route yet) is simply a datagram the server never sees.
    sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&server),
           sizeof server);
    next += interval_ms * 1000000LL;
    for (long long left; (left = next - NowNs(CLOCK_MONOTONIC)) > 0;) {
      pollfd waiting{fd, POLLIN, 0};
      poll(&waiting, 1, static_cast<int>((left + 999999) / 1000000));
      DrainReceived(fd, print_received);
    }
  }
  return 0;
}

int CreateSockets(long count) {
  const long long start = NowNs(CLOCK_MONOTONIC);
  for (long i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 1;
    close(fd);
  }
  const double ns = static_cast<double>(NowNs(CLOCK_MONOTONIC) - start);
  std::printf("%.1f\n", count > 0 ? ns / static_cast<double>(count) : 0.0);
  return 0;
}

int Serve(const char* host, const char* port, long stream_interval_ms) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in address = Address(host, port);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("road_datagrams: receive");
    return 1;
  }
  constexpr long long kPeerLifeNs = 250000000LL;
  std::map<std::pair<uint32_t, uint16_t>, std::pair<sockaddr_in, long long>> peers;
  long long next_stream = NowNs(CLOCK_MONOTONIC);
  long sequence = 0;
  char payload[512];
  for (;;) {
    int wait_ms = -1;
    if (stream_interval_ms > 0) {
      const long long left = next_stream - NowNs(CLOCK_MONOTONIC);
      wait_ms = left > 0 ? static_cast<int>((left + 999999) / 1000000) : 0;
    }
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, wait_ms) > 0) {
      sockaddr_in source{};
      socklen_t length = sizeof source;
      const ssize_t got = recvfrom(fd, payload, sizeof payload - 1, 0,
                                   reinterpret_cast<sockaddr*>(&source), &length);
      if (got >= 0) {
        payload[got] = '\0';
        PrintLine(Text(source), payload);
        peers[{source.sin_addr.s_addr, source.sin_port}] = {source, NowNs(CLOCK_MONOTONIC)};
      }
    }
    const long long now = NowNs(CLOCK_MONOTONIC);
    if (stream_interval_ms <= 0 || now < next_stream) continue;
    next_stream += stream_interval_ms * 1000000LL;
    const std::string text = "stream " + std::to_string(sequence++);
    for (auto peer = peers.begin(); peer != peers.end();) {
      if (now - peer->second.second > kPeerLifeNs) {
        peer = peers.erase(peer);
        continue;
      }
      sendto(fd, text.data(), text.size(), 0,
             reinterpret_cast<const sockaddr*>(&peer->second.first), sizeof peer->second.first);
      ++peer;
    }
  }
}

int TcpServe(const char* host, const char* port) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Address(host, port);
  const int reuse = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (listener < 0 ||
      bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0) {
    std::perror("road_datagrams: tcp-serve");
    return 1;
  }
  std::vector<pollfd> fds = {{listener, POLLIN, 0}};
  char buffer[4096];
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int connection = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
      if (connection >= 0) {
        PrintLine(Text(peer), "connected");
        fds.push_back({connection, POLLIN, 0});
      }
    }
    for (std::size_t i = fds.size() - 1; i > 0; --i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0 || write(fds[i].fd, buffer, static_cast<std::size_t>(got)) != got) {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<long>(i));
      }
    }
  }
}

int TcpPlay(const char* host, const char* port, long interval_ms) {
  const sockaddr_in server = Address(host, port);
  char buffer[4096];
  for (;;) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
      if (fd >= 0) close(fd);
      const timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
      continue;
    }
    PrintLine("-", "connected");
    int failure = 0;
    for (long sequence = 0; failure == 0; ++sequence) {
      const std::string line = "tcp " + std::to_string(sequence) + "\n";
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        failure = errno;
        break;
      }
      const long long until = NowNs(CLOCK_MONOTONIC) + interval_ms * 1000000LL;
      for (long long left; failure == 0 && (left = until - NowNs(CLOCK_MONOTONIC)) > 0;) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>((left + 999999) / 1000000)) <= 0) continue;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) failure = got == 0 ? ECONNRESET : errno;
        for (ssize_t i = 0; i < got; ++i) {
          if (buffer[i] == '\n') PrintLine("-", "echo");
        }
      }
    }
    PrintLine("-", ("reset " + std::to_string(failure)).c_str());
    close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--comm") == 0) {
    prctl(PR_SET_NAME, argv[2], 0, 0, 0);
    argc -= 2;
    argv += 2;
  }
  if (argc == 7 && std::strcmp(argv[1], "send") == 0) {
    // The socket comes before anything else: a game that opens it at once.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 1;
    return Send(fd, argv[2], argv[3], std::atol(argv[4]), 1, argv[5], argv[6], false);
  }
  if (argc == 7 && std::strcmp(argv[1], "play") == 0) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 1;
    return Send(fd, argv[2], argv[3], 0, std::atol(argv[4]), argv[5], argv[6], true);
  }
  if (argc == 4 && std::strcmp(argv[1], "receive") == 0) return Serve(argv[2], argv[3], 0);
  if (argc == 5 && std::strcmp(argv[1], "stream") == 0) {
    return Serve(argv[2], argv[3], std::atol(argv[4]));
  }
  if (argc == 4 && std::strcmp(argv[1], "tcp-serve") == 0) return TcpServe(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "tcp-play") == 0) {
    return TcpPlay(argv[2], argv[3], std::atol(argv[4]));
  }
  if (argc == 3 && std::strcmp(argv[1], "sockets") == 0) return CreateSockets(std::atol(argv[2]));
  std::fprintf(stderr,
               "usage: road_datagrams [--comm NAME] send HOST PORT COUNT LOCAL_PORT TAG\n"
               "       road_datagrams [--comm NAME] play HOST PORT INTERVAL_MS LOCAL_PORT TAG\n"
               "       road_datagrams sockets COUNT\n"
               "       road_datagrams receive HOST PORT\n"
               "       road_datagrams stream HOST PORT INTERVAL_MS\n"
               "       road_datagrams tcp-serve HOST PORT\n"
               "       road_datagrams tcp-play HOST PORT INTERVAL_MS\n");
  return 2;
}
