// The control socket's front door, on a thread of its own. It takes every arrival at once and
// judges the caller from its peer credentials before reading anything: a refused caller is sent
// its answer without waiting (what the socket takes at once) and closed, so refusals cost the
// serving thread nothing. An accepted caller's request is read here as its bytes arrive, every
// connection in one epoll set, and only a connection whose whole request is in is queued for the
// serving thread (fair_connection_queue.h): a controller that sends slowly or not at all never
// holds it, and is dropped unanswered once its receive limit has passed since it was accepted.
//
// One account holds at most its share of connections (an administrator's is larger). A newcomer
// of an account at its share takes the place of that account's oldest connection whose request
// is still incomplete (dropped unanswered, as its deadline would); when all of them have a
// request waiting or being served, the newcomer is turned away at once with
// "too_many_connections".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/fair_connection_queue.h"
#include "peer_credentials.h"
#include "stop_signal.h"
#include "unique_fd.h"

namespace quorvane::linux_host {

// One accepted connection: its caller's verdict and what has arrived of its request.
struct ControlConnection {
  using Clock = std::chrono::steady_clock;

  ControlConnection(UniqueFd connection, Clock::time_point arrival)
      : fd(std::move(connection)), caller(fd.get()), accepted_at(arrival) {}

  UniqueFd fd;
  PeerCredentialsCheck caller;
  Clock::time_point accepted_at;
  std::vector<uint8_t> request;
};

using ControlQueue = core::FairConnectionQueue<uid_t, ControlConnection>;

struct IntakeLimits {
  // A controller must have sent its whole request within this time after being accepted.
  std::chrono::milliseconds receive;
  std::size_t per_account;
  std::size_t per_administrator;
};

class ConnectionIntake {
 public:
  using Clock = ControlConnection::Clock;

  // `listen_fd` must be non-blocking; it, `stop` and `queue` outlive this object.
  ConnectionIntake(int listen_fd, const StopSignal& stop, IntakeLimits limits, ControlQueue& queue);
  ConnectionIntake(const ConnectionIntake&) = delete;
  ConnectionIntake& operator=(const ConnectionIntake&) = delete;

  // False when the epoll set could not be made: the endpoint cannot be served then.
  bool ready() const { return static_cast<bool>(waiting_); }

  // Takes arrivals and reads requests until the stop; connections still incomplete then are
  // closed unanswered. `after_each_round`, when given, runs after every round of events (a
  // server without a thread of its own serves the queue there).
  void Run(const std::function<void()>& after_each_round = {});

 private:
  using Collecting = std::list<ControlConnection>;

  void TakeArrivals(Clock::time_point now);
  void Admit(UniqueFd connection, Clock::time_point now);
  // Makes room for one more of `account` by dropping its oldest incomplete connection.
  bool MakeRoom(uid_t account, std::size_t share);
  // Reads what `connection` has sent; queues it once its request is whole.
  void ReadRequest(Collecting::iterator connection);
  void Drop(Collecting::iterator connection);
  void DropOverdue(Clock::time_point now);
  int WaitMilliseconds(Clock::time_point now) const;
  void PauseArrivals(Clock::time_point until);

  int listen_fd_;
  const StopSignal& stop_;
  IntakeLimits limits_;
  ControlQueue& queue_;
  UniqueFd waiting_;  // the epoll set: the listening socket, the stop, every incomplete request
  // Incomplete requests in the order they arrived, which is also the order their limits end.
  Collecting collecting_;
  std::unordered_map<int, Collecting::iterator> by_fd_;
  // Out of descriptors or memory: no arrival is taken before then.
  Clock::time_point arrivals_paused_until_{};
};

// Sends what the socket takes at once of `answer`, reads away what the caller has sent so far (so
// that it meets a plain end after the answer rather than a reset), and closes. Never waits: a
// caller still writing finds the connection closed and reads the answer that is there.
void AnswerAndClose(UniqueFd connection, std::string_view answer);

}  // namespace quorvane::linux_host
