#include "connection_intake.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>

#include "core/control_exchange.h"
#include "protocol/control_frame.h"

namespace quorvane::linux_host {
namespace {

namespace proto = quorvane::protocol;

// Arrivals taken per round, so a flood of them never keeps the requests already in from being
// read, nor their limits from being kept.
constexpr int kArrivalsPerRound = 64;
// How long arrivals wait when the service is out of descriptors or memory.
constexpr std::chrono::milliseconds kArrivalPause{100};

bool Watch(int epoll, int fd, uint32_t events) {
  epoll_event event{events, {.fd = fd}};
  return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

void AnswerAndClose(UniqueFd connection, std::string_view answer) {
  send(connection.get(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // Bounded by what a largest request can have put there.
  std::array<uint8_t, 4096> discard{};
  for (std::size_t read = 0; read <= proto::kRequestHeaderSize + proto::kMaxPayloadLength;) {
    const ssize_t got = recv(connection.get(), discard.data(), discard.size(), MSG_DONTWAIT);
    if (got <= 0) break;
    read += static_cast<std::size_t>(got);
  }
}

ConnectionIntake::ConnectionIntake(int listen_fd, const StopSignal& stop, IntakeLimits limits,
                                   ControlQueue& queue)
    : listen_fd_(listen_fd),
      stop_(stop),
      limits_(limits),
      queue_(queue),
      waiting_(epoll_create1(EPOLL_CLOEXEC)) {
  if (waiting_ && (!Watch(waiting_.get(), stop_.fd(), EPOLLIN) ||
                   !Watch(waiting_.get(), listen_fd_, EPOLLIN))) {
    waiting_.reset();
  }
}

void ConnectionIntake::Run(const std::function<void()>& after_each_round) {
  if (!waiting_) return;
  std::array<epoll_event, 64> events{};
  while (!stop_.IsRaised()) {
    const int ready = epoll_wait(waiting_.get(), events.data(), static_cast<int>(events.size()),
                                 WaitMilliseconds(Clock::now()));
    if (ready < 0 && errno != EINTR) break;
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listen_fd_) {
        TakeArrivals(now);
      } else if (const auto found = by_fd_.find(fd); found != by_fd_.end()) {
        ReadRequest(found->second);
      }
    }
    if (arrivals_paused_until_ != Clock::time_point{} && now >= arrivals_paused_until_) {
      arrivals_paused_until_ = {};
      epoll_event event{EPOLLIN, {.fd = listen_fd_}};
      epoll_ctl(waiting_.get(), EPOLL_CTL_MOD, listen_fd_, &event);
    }
    DropOverdue(Clock::now());
    if (after_each_round) after_each_round();
  }
  while (!collecting_.empty()) Drop(collecting_.begin());
}

void ConnectionIntake::TakeArrivals(Clock::time_point now) {
  for (int taken = 0; taken < kArrivalsPerRound; ++taken) {
    UniqueFd connection(accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection) {
      // Out of descriptors or memory: pause instead of spinning on a socket that stays ready.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        PauseArrivals(now + kArrivalPause);
      }
      return;  // otherwise none is left, or the peer left before it was accepted
    }
    try {
      Admit(std::move(connection), now);
    } catch (const std::bad_alloc&) {
      // No room to keep it: this controller is turned away (the connection closes), nothing else.
    }
  }
}

void ConnectionIntake::Admit(UniqueFd connection, Clock::time_point now) {
  const int fd = connection.get();
  collecting_.emplace_back(std::move(connection), now);
  const auto arrival = std::prev(collecting_.end());
  ControlConnection& arrived = *arrival;
  const std::optional<uid_t> account = arrived.caller.PeerUser();
  if (!account || !arrived.caller.IsCallerAccepted()) {
    AnswerAndClose(std::move(arrived.fd), core::RefusalAnswer(proto::body::kAccessDenied));
    collecting_.erase(arrival);
    return;
  }
  const std::optional<platform::CallerIdentity> identity = arrived.caller.IdentifyCaller();
  const bool administrator = identity && identity->administrator;
  const std::size_t share = administrator ? limits_.per_administrator : limits_.per_account;
  if (!queue_.Reserve(*account, share) && !MakeRoom(*account, share)) {
    AnswerAndClose(std::move(arrived.fd), core::RefusalAnswer(proto::body::kTooManyConnections));
    collecting_.erase(arrival);
    return;
  }
  try {
    by_fd_.emplace(fd, arrival);
  } catch (const std::bad_alloc&) {
    queue_.Release(*account);
    collecting_.erase(arrival);
    return;
  }
  if (!Watch(waiting_.get(), fd, EPOLLIN | EPOLLRDHUP)) {
    Drop(arrival);
    return;
  }
  ReadRequest(arrival);  // a prompt controller's request is often in already
}

bool ConnectionIntake::MakeRoom(uid_t account, std::size_t share) {
  // The newcomer is last in the list and has no room yet: it is never the one dropped.
  const auto newcomer = std::prev(collecting_.end());
  const auto oldest = std::find_if(collecting_.begin(), newcomer, [&](ControlConnection& c) {
    return c.caller.PeerUser() == account;
  });
  if (oldest == newcomer) return false;
  Drop(oldest);
  return queue_.Reserve(account, share);
}

void ConnectionIntake::ReadRequest(Collecting::iterator connection) {
  ControlConnection& c = *connection;
  try {
    for (;;) {
      std::size_t wanted = proto::kRequestHeaderSize;
      if (c.request.size() >= proto::kRequestHeaderSize) {
        proto::RequestHeaderBytes header{};
        std::copy_n(c.request.begin(), header.size(), header.begin());
        wanted = core::RequestLength(proto::DecodeRequestHeader(header));
      }
      if (c.request.size() == wanted) break;
      const std::size_t had = c.request.size();
      c.request.resize(wanted);
      const ssize_t got = recv(c.fd.get(), c.request.data() + had, wanted - had, MSG_DONTWAIT);
      c.request.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;  // more comes later
      // The controller left, or its connection failed, before its request was whole.
      if (got <= 0) return Drop(connection);
    }
  } catch (const std::bad_alloc&) {
    return Drop(connection);
  }
  epoll_ctl(waiting_.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
  by_fd_.erase(c.fd.get());
  const uid_t account = *c.caller.PeerUser();
  queue_.Push(account, std::move(c));
  collecting_.erase(connection);
}

void ConnectionIntake::Drop(Collecting::iterator connection) {
  const int fd = connection->fd.get();
  // Closing the descriptor takes it out of the epoll set.
  by_fd_.erase(fd);
  if (const auto account = connection->caller.PeerUser()) queue_.Release(*account);
  collecting_.erase(connection);
}

void ConnectionIntake::DropOverdue(Clock::time_point now) {
  while (!collecting_.empty() && collecting_.front().accepted_at + limits_.receive <= now) {
    Drop(collecting_.begin());
  }
}

int ConnectionIntake::WaitMilliseconds(Clock::time_point now) const {
  Clock::time_point until = Clock::time_point::max();
  if (!collecting_.empty()) until = collecting_.front().accepted_at + limits_.receive;
  if (arrivals_paused_until_ != Clock::time_point{})
    until = std::min(until, arrivals_paused_until_);
  if (until == Clock::time_point::max()) return -1;
  if (until <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
}

void ConnectionIntake::PauseArrivals(Clock::time_point until) {
  arrivals_paused_until_ = until;
  epoll_event event{0, {.fd = listen_fd_}};
  epoll_ctl(waiting_.get(), EPOLL_CTL_MOD, listen_fd_, &event);
}

}  // namespace quorvane::linux_host
