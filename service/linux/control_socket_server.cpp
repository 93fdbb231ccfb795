#include "control_socket_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>

#include "peer_credentials.h"
#include "socket_stream.h"

namespace quorvane::linux_host {
namespace {

std::string Describe(const std::string& what, int error_number) {
  return what + ": " + std::strerror(error_number);
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

ControlSocketServer::~ControlSocketServer() {
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(options_.path.c_str());
  }
}

bool ControlSocketServer::PrepareDirectory(std::string& error) const {
  const std::string directory = std::filesystem::path(options_.path).parent_path().string();
  if (options_.path == protocol::kDefaultSocketPath && mkdir(directory.c_str(), 0755) != 0 &&
      errno != EEXIST) {
    error = Describe("create " + directory, errno);
    return false;
  }
  // Whoever can write to the directory could swap the socket for one of their own.
  struct stat info {};
  if (stat(directory.empty() ? "." : directory.c_str(), &info) != 0) {
    error = Describe("inspect " + directory, errno);
    return false;
  }
  const bool trusted_owner = info.st_uid == 0 || info.st_uid == geteuid();
  if (!S_ISDIR(info.st_mode) || !trusted_owner || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = directory + " must be a directory owned by root (or this user) and writable only by it";
    return false;
  }
  return true;
}

bool ControlSocketServer::RemoveStaleSocket(std::string& error) const {
  struct stat info {};
  if (lstat(options_.path.c_str(), &info) != 0) return true;  // nothing there
  if (!S_ISSOCK(info.st_mode)) {
    error = options_.path + " exists and is not a socket";
    return false;
  }
  sockaddr_un address{};
  FillAddress(options_.path, address);
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool live =
      probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (probe >= 0) close(probe);
  if (live) {
    error = "another service is already serving " + options_.path;
    return false;
  }
  unlink(options_.path.c_str());
  return true;
}

bool ControlSocketServer::Open(std::string& error) {
  // The socket is made ready under a temporary name and renamed into place, so the path appears
  // only once it accepts connections: a caller that waits for the file never meets a refusal.
  const std::string staging = options_.path + ".new";
  sockaddr_un address{};
  if (!FillAddress(staging, address)) {
    error = "socket path is empty or too long: " + options_.path;
    return false;
  }
  if (!PrepareDirectory(error) || !RemoveStaleSocket(error)) return false;

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = Describe("socket", errno);
    return false;
  }
  unlink(staging.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = Describe("bind " + staging, errno);
    close(fd);
    return false;
  }
  // Anyone may connect; the caller check decides per connection.
  if (chmod(staging.c_str(), 0666) != 0 || listen(fd, 8) != 0 ||
      rename(staging.c_str(), options_.path.c_str()) != 0) {
    error = Describe("prepare " + options_.path, errno);
    close(fd);
    unlink(staging.c_str());
    return false;
  }
  listen_fd_ = fd;
  return true;
}

void ControlSocketServer::Serve(const StopSignal& stop) {
  // Both threads wait in one epoll set, so the kernel wakes one of them per arrival; the
  // listening socket wakes one thread and is armed again once that one has accepted. The stop
  // stays readable and so wakes every thread.
  const int waiting = epoll_create1(EPOLL_CLOEXEC);
  if (waiting < 0) return;  // as when the socket cannot be served: the service runs on without
  epoll_event stop_event{EPOLLIN, {.fd = stop.fd()}};
  epoll_event arrival_event{EPOLLIN | EPOLLONESHOT, {.fd = listen_fd_}};
  if (epoll_ctl(waiting, EPOLL_CTL_ADD, stop.fd(), &stop_event) != 0 ||
      epoll_ctl(waiting, EPOLL_CTL_ADD, listen_fd_, &arrival_event) != 0) {
    close(waiting);
    return;
  }
  ConnectionQueue queue(options_.max_queued);
  std::thread partner;
  try {
    partner = std::thread([&] { TakeArrivals(waiting, stop, queue); });
  } catch (const std::system_error&) {
    // Alone, this thread still serves every controller, but accepts none while it serves.
  }
  TakeArrivals(waiting, stop, queue);
  queue.Close();
  if (partner.joinable()) partner.join();
  close(waiting);
}

void ControlSocketServer::TakeArrivals(int waiting, const StopSignal& stop,
                                       ConnectionQueue& queue) {
  epoll_event arrival_event{EPOLLIN | EPOLLONESHOT, {.fd = listen_fd_}};
  auto wait_for_next_arrival = [&] {
    return epoll_ctl(waiting, EPOLL_CTL_MOD, listen_fd_, &arrival_event) == 0;
  };
  for (;;) {
    epoll_event event{};
    const int ready = epoll_wait(waiting, &event, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || stop.IsRaised()) break;

    const int connection = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // Out of descriptors or memory: back off briefly instead of spinning on a ready socket.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pollfd wait_for_stop{stop.fd(), POLLIN, 0};
        poll(&wait_for_stop, 1, 100);
      }
      // Otherwise the peer left before it was accepted.
      if (!wait_for_next_arrival()) break;
      continue;
    }
    const ConnectionQueue::Accepted arrival{connection, ConnectionQueue::Clock::now()};
    bool queued = false;
    try {
      queued = !queue.Arrived(arrival);
    } catch (const std::bad_alloc&) {
      close(connection);  // no room to queue it: this controller is turned away, nothing else
      if (!wait_for_next_arrival()) break;
      continue;
    }
    if (queued) {
      // Queued for the serving thread; further arrivals wait in the backlog while it is full.
      if (!queue.WaitForRoom() || !wait_for_next_arrival()) break;
      continue;
    }
    // The other thread takes arrivals while this one serves.
    if (!wait_for_next_arrival()) {
      close(connection);
      break;
    }
    for (std::optional<ConnectionQueue::Accepted> next = arrival; next; next = queue.NextOrIdle()) {
      // A stop outranks connections that are already waiting.
      try {
        if (!stop.IsRaised()) ServeOne(*next, stop);
      } catch (const std::bad_alloc&) {
        // Out of memory around the exchange: this connection ends, the server goes on.
      }
      close(next->fd);
    }
    if (stop.IsRaised()) break;
  }
  queue.Close();  // ends the other thread's wait for room
}

void ControlSocketServer::ServeOne(const ConnectionQueue::Accepted& connection,
                                   const StopSignal& stop) {
  SocketStream stream(connection.fd, stop, connection.accepted_at + options_.receive_limit,
                      options_.send_limit);
  PeerCredentialsCheck caller(connection.fd);
  endpoint_.HandleConnection(stream, caller);
}

}  // namespace quorvane::linux_host
