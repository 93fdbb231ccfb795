// A siege of the control endpoint for its road test: accounts that keep connections open and
// send nothing, as a hostile local account would to deny the endpoint to everyone else.
//   road_siege SOCKET SECONDS CONNECTIONS [--cgroup DIR] UID...
// For each UID a child process (first moved into the cgroup DIR when one is given, then with
// that user's rights only) keeps CONNECTIONS connections open for SECONDS: a connection the
// service closes is read (its answer counted) and replaced at once by a new one. "ready" is
// printed once every child has its first connections open; at the end one line per child:
//   "uid UID: OPENED connections, REFUSED access_denied, BUSY too_many_connections, DROPPED
//    closed unanswered, HELD open at the end"
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kAccessDenied = R"({"error":"access_denied"})";
constexpr std::string_view kTooManyConnections = R"({"error":"too_many_connections"})";

struct Counts {
  long opened = 0;
  long refused = 0;
  long busy = 0;
  long dropped = 0;
};

int Connect(const sockaddr_un& address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval limit{1, 0};  // a full listen queue is waited for, but not for ever
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the service sent before it closed `fd`, read without waiting.
std::string Drain(int fd) {
  std::string bytes;
  char buffer[512];
  for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

void Count(const std::string& answer, Counts& counts) {
  if (answer.ends_with(kAccessDenied)) {
    ++counts.refused;
  } else if (answer.ends_with(kTooManyConnections)) {
    ++counts.busy;
  } else {
    ++counts.dropped;
  }
}

[[noreturn]] void Besiege(const sockaddr_un& address, uid_t uid, int connections,
                          Clock::time_point end, int ready_fd) {
  Counts counts;
  std::vector<pollfd> open;
  auto top_up = [&] {
    while (static_cast<int>(open.size()) < connections && Clock::now() < end) {
      const int fd = Connect(address);
      if (fd < 0) return;
      ++counts.opened;
      open.push_back({fd, POLLIN, 0});
    }
  };
  top_up();
  [[maybe_unused]] const ssize_t told = write(ready_fd, "r", 1);
  close(ready_fd);
  while (Clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    const int timeout = static_cast<int>(std::min<long>(left.count(), 100));
    if (poll(open.data(), open.size(), timeout) < 0) continue;
    for (std::size_t i = 0; i < open.size();) {
      if (open[i].revents == 0) {
        ++i;
        continue;
      }
      // The service answered or closed: what it sent counts, and the place is taken again.
      Count(Drain(open[i].fd), counts);
      close(open[i].fd);
      open[i] = open.back();
      open.pop_back();
    }
    top_up();
  }
  std::printf(
      "uid %u: %ld connections, %ld access_denied, %ld too_many_connections, %ld closed "
      "unanswered, %zu open at the end\n",
      uid, counts.opened, counts.refused, counts.busy, counts.dropped, open.size());
  std::fflush(stdout);
  std::_Exit(0);
}

bool BecomeUser(uid_t uid, const char* cgroup) {
  if (cgroup != nullptr) {
    const std::string procs = std::string(cgroup) + "/cgroup.procs";
    const int fd = open(procs.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string pid = std::to_string(getpid());
    const bool moved = fd >= 0 && write(fd, pid.data(), pid.size()) == ssize_t(pid.size());
    if (fd >= 0) close(fd);
    if (!moved) return false;
  }
  return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: road_siege SOCKET SECONDS CONNECTIONS [--cgroup DIR] UID...\n");
    return 2;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  const auto end = Clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  const int connections = std::atoi(argv[3]);
  int first_uid = 4;
  const char* cgroup = nullptr;
  if (std::string_view(argv[4]) == "--cgroup" && argc > 6) {
    cgroup = argv[5];
    first_uid = 6;
  }

  int ready[2];
  if (pipe(ready) != 0) return 1;
  std::vector<pid_t> children;
  const pid_t parent = getpid();
  for (int i = first_uid; i < argc; ++i) {
    const auto uid = static_cast<uid_t>(std::strtoul(argv[i], nullptr, 10));
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      if (!BecomeUser(uid, cgroup)) {
        std::fprintf(stderr, "road_siege: cannot become user %u\n", uid);
        std::_Exit(1);
      }
      // Ends with the parent, however that ends (set after the change of user, which clears it).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) std::_Exit(1);
      Besiege(address, uid, connections, end, ready[1]);
    }
    if (child > 0) children.push_back(child);
  }
  close(ready[1]);
  char byte;
  std::size_t told = 0;
  while (told < children.size() && read(ready[0], &byte, 1) == 1) ++told;
  close(ready[0]);
  if (told == children.size()) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
  int failed = 0;
  for (const pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  return failed == 0 && told == children.size() ? 0 : 1;
}
