#include "socket_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>

namespace quorvane::linux_host {

bool SocketStream::WaitFor(short events, Clock::time_point deadline) const {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd fds[2] = {{fd_, events, 0}, {stop_.fd(), POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(remaining.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents != 0) return false;
    // Errors and hang-ups count as ready: the following call reports them.
    if (fds[0].revents != 0) return true;
  }
}

// Both calls try the socket first and wait only when it is not ready, so a prompt controller
// costs no extra poll; a slow one always ends up waiting, where the limits apply.
std::size_t SocketStream::Read(std::span<uint8_t> buffer) {
  if (received_read_ < received_.size()) {
    const std::size_t n = std::min(buffer.size(), received_.size() - received_read_);
    std::copy_n(received_.begin() + static_cast<std::ptrdiff_t>(received_read_), n, buffer.begin());
    received_read_ += n;
    return n;
  }
  for (;;) {
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) return 0;
    if (errno == EAGAIN && !WaitFor(POLLIN, receive_deadline_)) return 0;
  }
}

std::size_t SocketStream::Write(std::span<const uint8_t> data) {
  const auto deadline = Clock::now() + send_limit_;
  for (;;) {
    const ssize_t sent = send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) return static_cast<std::size_t>(sent);
    if (sent == 0 || (errno != EAGAIN && errno != EINTR)) return 0;
    if (errno == EAGAIN && !WaitFor(POLLOUT, deadline)) return 0;
  }
}

void SocketStream::DrainUnread(std::chrono::milliseconds limit) {
  // The end of the answer reaches the controller as end of stream; its own close ends the drain.
  shutdown(fd_, SHUT_WR);
  const auto deadline = Clock::now() + limit;
  std::array<uint8_t, 4096> discard{};
  for (;;) {
    const ssize_t got = recv(fd_, discard.data(), discard.size(), MSG_DONTWAIT);
    if (got > 0) continue;
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) return;
    if (errno == EAGAIN && !WaitFor(POLLIN, deadline)) return;
  }
}

}  // namespace quorvane::linux_host
