/*
 * Waits for rtnetlink notifications on a thread and calls back when some arrived, without looking
 * at what they say. Start opens the socket and the eventfd, then starts Run, which polls both. The
 * destructor signals the eventfd, joins the thread and only then closes the two descriptors, so
 * Run never polls a closed one.
 */
#include "route_change_watch.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "errno_mapping.h"
#include "platform/win_error.h"

namespace quorvane::linux_seam {

uint32_t RouteChangeWatch::Start(std::function<void()> on_change,
                                 std::unique_ptr<RouteChangeWatch>& watch) {
  mnl_socket* socket = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (socket == nullptr) return WindowsErrorFromErrno(errno);
  constexpr unsigned kGroups =
      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (mnl_socket_bind(socket, kGroups, MNL_SOCKET_AUTOPID) < 0) {
    const int error = errno;
    mnl_socket_close(socket);
    return WindowsErrorFromErrno(error);
  }
  const int stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    const int error = errno;
    mnl_socket_close(socket);
    return WindowsErrorFromErrno(error);
  }
  std::unique_ptr<RouteChangeWatch> started(
      new RouteChangeWatch(socket, stop_fd, std::move(on_change)));
  try {
    // The raw pointer stays valid because the destructor joins the thread before the object goes.
    started->thread_ = std::thread([raw = started.get()] { raw->Run(); });
  } catch (const std::system_error&) {
    return platform::kErrorNotEnoughMemory;  // the destructor closes what was opened
  }
  // The thread already runs here, so `on_change` may be called before `watch` is set.
  watch = std::move(started);
  return 0;
}

RouteChangeWatch::RouteChangeWatch(mnl_socket* socket, int stop_fd, std::function<void()> on_change)
    : socket_(socket), stop_fd_(stop_fd), on_change_(std::move(on_change)) {}

RouteChangeWatch::~RouteChangeWatch() {
  // Run does not read the eventfd, so it stays readable and a stop signalled before poll begins is
  // still seen.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  close(stop_fd_);
  mnl_socket_close(socket_);
}

void RouteChangeWatch::Run() {
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  for (;;) {
    pollfd waits[2] = {{mnl_socket_get_fd(socket_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the socket, so a stop wins over notifications that are waiting too.
    if (waits[1].revents != 0) return;
    // Everything that arrived together is one change; an overflow (ENOBUFS) lost some, which is
    // a change too.
    bool changed = false;
    for (;;) {
      const ssize_t received = mnl_socket_recvfrom(socket_, buffer.data(), buffer.size());
      if (received >= 0 || errno == ENOBUFS) {
        changed = true;
        continue;
      }
      if (errno == EINTR) continue;
      break;  // EAGAIN: drained
    }
    if (changed) on_change_();
  }
}

}  // namespace quorvane::linux_seam
