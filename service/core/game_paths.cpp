/*
 * Runs one measuring thread that sends echoes in rounds and records each in a window per
 * destination and side, which Figures reads from other threads. Start ends the former thread
 * before it clears the results and launches the next; Stop only signals, and Join does the
 * waiting. Two locks are kept apart: mutex_ guards the results and is not held while an echo is in
 * flight, and wake_mutex_ serves only to interrupt a pause.
 */
#include "core/game_paths.h"

#include <algorithm>

#include "core/tunnel_probe.h"
#include "platform/win_error.h"

namespace quorvane::core {

GamePaths::GamePaths(platform::Platform& platform, std::chrono::milliseconds period,
                     std::chrono::milliseconds spacing)
    : platform_(platform), period_(period), spacing_(spacing) {}

// The thread uses this object's members, so it must have ended before they are destroyed.
GamePaths::~GamePaths() {
  Stop();
  Join();
}

void GamePaths::Start(BusiestDestinations busiest, const platform::Ipv4Address& tunnel_source,
                      const platform::SocketAddress& endpoint) {
  Stop();
  Join();
  {
    std::lock_guard lock(mutex_);
    destinations_.clear();
    ranking_.clear();
    reporting_ = true;
  }
  // Reset only after the join: cleared earlier, the flag could let the former thread carry on, and
  // the join would not return.
  stop_.store(false);
  platform_.threads().StartThread(
      [this, busiest = std::move(busiest), tunnel_source, endpoint]() mutable {
        Run(std::move(busiest), tunnel_source, endpoint);
      },
      thread_);
}

void GamePaths::Stop() noexcept {
  {
    // The flag is atomic, yet it is set under the lock so that it cannot change between the check
    // in Pause and its sleep, where the notification would be lost.
    std::lock_guard lock(wake_mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  std::lock_guard lock(mutex_);
  reporting_ = false;
}

void GamePaths::Join() noexcept {
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread();
}

std::vector<protocol::GamePathFigures> GamePaths::Figures() const {
  const uint64_t now = platform_.clock().GetTickCount64();
  std::vector<protocol::GamePathFigures> figures;
  std::lock_guard lock(mutex_);
  if (!reporting_) return figures;
  for (const platform::Ipv4Address& address : ranking_) {
    const auto found = destinations_.find(address);
    if (found == destinations_.end()) continue;
    protocol::GamePathFigures path;
    path.destination = DottedAddress(address);
    path.tunnel = found->second.tunnel.PathFigures(now);
    path.direct = found->second.direct.PathFigures(now);
    if (path.tunnel || path.direct) figures.push_back(std::move(path));
  }
  return figures;
}

void GamePaths::Run(BusiestDestinations busiest, platform::Ipv4Address tunnel_source,
                    platform::SocketAddress endpoint) {
  platform::IcmpEcho& icmp = platform_.icmp_echo();
  uint32_t last_error = 0;
  const platform::IcmpHandle handle = icmp.IcmpCreateFile(last_error);
  if (handle == platform::IcmpHandle::kInvalid) return;  // nothing measured, nothing reported
  auto next = std::chrono::steady_clock::now();
  while (!stop_.load()) {
    MeasureRound(handle, busiest, tunnel_source, endpoint);
    // Rounds keep a fixed beat unless one overruns. With a period of 3000 ms, a round begun at 0
    // that takes 1000 is followed at 3000; one that takes 5000 is followed at once, and the next
    // is due at 8000, with no backlog to catch up.
    next = std::max(next + period_, std::chrono::steady_clock::now());
    if (!Pause(next)) break;
  }
  icmp.IcmpCloseHandle(handle);
}

void GamePaths::MeasureRound(platform::IcmpHandle handle, const BusiestDestinations& busiest,
                             const platform::Ipv4Address& tunnel_source,
                             const platform::SocketAddress& endpoint) {
  std::vector<platform::Ipv4Address> ranked;
  // An empty list is an answer too and empties the ranking; only nullopt keeps the previous one.
  if (auto known = busiest(kGamePathDestinations)) {
    ranked = std::move(*known);
  } else {
    std::lock_guard lock(mutex_);
    ranked = ranking_;
  }
  // The physical path's address now: the network may have changed since the last round. Without
  // one (no route to the node's endpoint), the direct side goes unmeasured this round.
  std::optional<platform::Ipv4Address> physical_source;
  platform::ForwardRow route;
  platform::SocketAddress source;
  if (platform_.ip_helper().GetBestRoute2(nullptr, 0, nullptr, endpoint, 0, route, source) ==
          platform::kErrorSuccess &&
      source.family == platform::kAfInet) {
    physical_source.emplace();
    std::copy_n(source.ipv4_address().begin(), 4, physical_source->begin());
  }

  const uint64_t now = platform_.clock().GetTickCount64();
  {
    std::lock_guard lock(mutex_);
    ranking_ = ranked;
    // Stamping comes before the erase below, so a destination ranked again after a long absence
    // keeps its entry.
    for (const platform::Ipv4Address& address : ranked) destinations_[address].ranked_ms = now;
    // A destination the game left a minute ago has nothing left in its windows.
    std::erase_if(destinations_, [now](const auto& entry) {
      return entry.second.ranked_ms + kLongWindowMs + kEchoDeadlineMs < now;
    });
  }
  for (const platform::Ipv4Address& destination : ranked) {
    // The two sides take turns, so both see the same moments of the network.
    for (int i = 0; i < kGamePathBurst && !stop_.load(); ++i) {
      Echo(handle, tunnel_source, destination, &Sides::tunnel);
      if (physical_source && !stop_.load()) {
        Echo(handle, *physical_source, destination, &Sides::direct);
      }
      // With the default spacing, 20 pauses of 20 ms make a burst last at least 400 ms per
      // destination, plus the time spent waiting for echoes. A stop ends the whole round, not just
      // this burst.
      if (!Pause(std::chrono::steady_clock::now() + spacing_)) return;
    }
  }
}

void GamePaths::Echo(platform::IcmpHandle handle, const platform::Ipv4Address& source,
                     const platform::Ipv4Address& destination, ProbeWindow Sides::*side) {
  platform::Clock& clock = platform_.clock();
  uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    // Recorded before sending, so an echo that fails or times out stays in the window as
    // unanswered; the number ties a later answer to this entry.
    number = (destinations_[destination].*side).Sent(clock.GetTickCount64());
  }
  uint32_t round_trip_us = 0;
  if (platform_.icmp_echo().IcmpSendEcho2Ex(handle, source, destination, kEchoDeadlineMs,
                                            round_trip_us) == platform::kErrorSuccess) {
    std::lock_guard lock(mutex_);
    (destinations_[destination].*side).Answered(number, round_trip_us, clock.GetTickCount64());
  }
}

bool GamePaths::Pause(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(wake_mutex_);
  // True when the time was reached, false when stopped. A time already past returns without
  // sleeping.
  return !wake_.wait_until(lock, until, [this] { return stop_.load(); });
}

}  // namespace quorvane::core
