/*
 * Carries one request over a Unix socket and judges the reply. Exchange connects, sends the whole
 * frame, collects bytes until the service closes the connection, and only then decodes them, so
 * the close marks the end of an answer. A failure comes back as text in the caller's string, not
 * as an exception. Nothing is shared between calls, so several threads can use them at once.
 */
#include "control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "unix_connect.h"

namespace quorvane::load {
namespace {

namespace proto = quorvane::protocol;
using Clock = std::chrono::steady_clock;

}  // namespace

int ConnectControl(const std::string& path, std::chrono::milliseconds timeout) {
  const int fd = quorvane::testing::ConnectUnixSocket(path, timeout);
  if (fd < 0) return -1;
  const timeval limit = quorvane::testing::ToTimeval(timeout);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

std::string ReadUntilClosed(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string bytes;
  std::array<char, 4096> buffer;
  for (;;) {
    // The deadline covers the whole read, not each receive: with a limit of 5 s, a peer sending
    // one byte every second is still cut off after 5 s.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

std::optional<Answer> Exchange(const std::string& path, const std::string& frame,
                               std::string& problem, std::chrono::milliseconds timeout) {
  const int fd = ConnectControl(path, timeout);
  if (fd < 0) {
    problem = std::string("connect: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // A send may take only part of the frame, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the service into an error here; otherwise SIGPIPE would end the test program.
    const ssize_t moved = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (moved <= 0) {
      problem = std::string("send: ") + std::strerror(errno);
      close(fd);
      return std::nullopt;
    }
    sent += static_cast<std::size_t>(moved);
  }
  const std::string bytes = ReadUntilClosed(fd, timeout);
  close(fd);

  const auto response = proto::DecodeResponse(bytes);
  if (!response) {
    problem = "short answer of " + std::to_string(bytes.size()) + " bytes";
    return std::nullopt;
  }
  Answer answer{response->header, std::string(response->body)};
  // Comparing the announced length with the bytes received catches both a cut-off body and surplus
  // data.
  if (answer.header.magic != proto::kMagic || answer.header.version != proto::kVersion ||
      answer.header.reserved != 0 || answer.header.body_length != answer.body.size()) {
    problem = "malformed answer header (body_length " + std::to_string(answer.header.body_length) +
              ", " + std::to_string(answer.body.size()) + " body bytes)";
    return std::nullopt;
  }
  return answer;
}

}  // namespace quorvane::load
