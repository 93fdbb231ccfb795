#include "control_socket_server.h"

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

constexpr int kListenBacklog = 128;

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

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
  // Anyone may connect; the caller check decides per connection. The intake takes arrivals as
  // they come, so the backlog only has to hold a burst between two of its rounds.
  if (chmod(staging.c_str(), 0666) != 0 || listen(fd, kListenBacklog) != 0 ||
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
  ControlQueue queue;
  ConnectionIntake intake(
      listen_fd_, stop, {options_.receive_limit, options_.per_account, options_.per_administrator},
      queue);
  if (!intake.ready()) return;  // as when the socket cannot be served: the service runs on without
  std::thread server;
  try {
    server = std::thread([&] { ServeQueue(queue, stop); });
  } catch (const std::system_error&) {
    // Alone, this thread still serves every controller, but takes no arrival while it serves.
  }
  if (server.joinable()) {
    intake.Run();
  } else {
    intake.Run([&] {
      while (auto turn = queue.TryNext()) ServeTurn(queue, *turn, stop);
    });
  }
  queue.Close();
  if (server.joinable()) server.join();
}

void ControlSocketServer::ServeQueue(ControlQueue& queue, const StopSignal& stop) {
  while (auto turn = queue.WaitNext()) ServeTurn(queue, *turn, stop);
}

void ControlSocketServer::ServeTurn(ControlQueue& queue, ControlQueue::Turn& turn,
                                    const StopSignal& stop) {
  ControlConnection& connection = turn.item;
  // A stop outranks connections that are already waiting.
  if (!stop.IsRaised()) {
    try {
      SocketStream stream(connection.fd.get(), stop,
                          connection.accepted_at + options_.receive_limit, options_.send_limit,
                          std::move(connection.request));
      endpoint_.HandleConnection(stream, connection.caller);
    } catch (const std::bad_alloc&) {
      // Out of memory around the exchange: this connection ends, the server goes on.
    }
  }
  connection.fd.reset();
  queue.Release(turn.account);
}

}  // namespace quorvane::linux_host
