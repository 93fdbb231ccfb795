// The control endpoint's connections between the two threads that handle them: the intake, which
// takes every arrival, judges its caller and reads its request as the bytes come, and the serving
// thread, which answers one request at a time. Every connection belongs to an account (the
// caller's user); one account holds at most its share of connections at a time, counted from
// the moment the intake reserves room for it until it has been served or dropped, so no account
// can take the room meant for the others. Connections whose request is complete wait here, and
// the accounts take turns: the serving thread takes the oldest request of the account whose turn
// it is, then the account goes to the back of the line. So however many requests one account
// keeps sending, a request of another account waits for at most one of them.
//
// Shared by both hosts: `Item` is the host's connection (it owns its handle and closes it when
// destroyed), `Account` a key the host derives from the caller (a user id, a user SID).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvane::core {

// The connections one account may hold on the endpoint at a time: enough for a client and a
// console tool or two at once, too few for one account to crowd out the others. An administrator
// (who could stop the service anyway) gets a larger share, for tools that ask many at once; it
// still only bounds what one account can make the service keep open.
inline constexpr std::size_t kConnectionsPerAccount = 4;
inline constexpr std::size_t kConnectionsPerAdministrator = 64;

template <typename Account, typename Item>
class FairConnectionQueue {
 public:
  struct Turn {
    Account account;
    Item item;
  };

  FairConnectionQueue() = default;
  FairConnectionQueue(const FairConnectionQueue&) = delete;
  FairConnectionQueue& operator=(const FairConnectionQueue&) = delete;

  // Room for one more connection of `account`: false when it already holds `share` connections
  // (collecting, waiting or being served) or the queue is closed.
  bool Reserve(const Account& account, std::size_t share) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    const auto found = accounts_.try_emplace(account).first;
    if (found->second.reserved >= share) {
      Forget(found);
      return false;
    }
    ++found->second.reserved;
    return true;
  }

  // Gives back the room of a connection that ended: dropped before its request was complete, or
  // served.
  void Release(const Account& account) {
    std::lock_guard lock(mutex_);
    const auto found = accounts_.find(account);
    if (found == accounts_.end() || found->second.reserved == 0) return;
    --found->second.reserved;
    Forget(found);
  }

  // A connection with room reserved whose request is complete, to be served in its account's
  // turn. Once the queue is closed the connection is destroyed at once.
  void Push(const Account& account, Item item) {
    {
      std::lock_guard lock(mutex_);
      if (!closed_) {
        Holding& holding = accounts_[account];
        if (holding.waiting.empty()) turns_.push_back(account);
        holding.waiting.push_back(std::move(item));
        arrived_.notify_one();
        return;
      }
    }
    // Destroyed outside the lock: closing a handle may take a moment.
  }

  // The next connection to serve, waiting for one; nullopt once the queue is closed. The caller
  // releases its room once it has been served.
  std::optional<Turn> WaitNext() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return closed_ || !turns_.empty(); });
    return TakeTurn();
  }

  // The same without waiting: nullopt when nothing waits.
  std::optional<Turn> TryNext() {
    std::lock_guard lock(mutex_);
    return TakeTurn();
  }

  // Ends every wait; the connections still waiting are destroyed unanswered, and so is every one
  // pushed later. Idempotent.
  void Close() {
    std::map<Account, Holding> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(accounts_);
      turns_.clear();
      arrived_.notify_all();
    }
  }

  // How many connections `account` holds now (for tests and figures).
  std::size_t Held(const Account& account) const {
    std::lock_guard lock(mutex_);
    const auto found = accounts_.find(account);
    return found == accounts_.end() ? 0 : found->second.reserved;
  }

 private:
  struct Holding {
    std::size_t reserved = 0;
    std::deque<Item> waiting;
  };

  // Under the lock.
  std::optional<Turn> TakeTurn() {
    if (closed_ || turns_.empty()) return std::nullopt;
    Account account = std::move(turns_.front());
    turns_.pop_front();
    Holding& holding = accounts_.at(account);
    Turn turn{account, std::move(holding.waiting.front())};
    holding.waiting.pop_front();
    if (!holding.waiting.empty()) turns_.push_back(std::move(account));
    return turn;
  }

  void Forget(typename std::map<Account, Holding>::iterator found) {
    if (found->second.reserved == 0 && found->second.waiting.empty()) accounts_.erase(found);
  }

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<Account, Holding> accounts_;
  std::deque<Account> turns_;  // the accounts with a request waiting, in the order of their turns
  bool closed_ = false;
};

}  // namespace quorvane::core
