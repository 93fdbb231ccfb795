// The game's server, direct against accelerated: in game route mode, every few seconds the
// busiest destinations of the game's flows get a burst of ICMP echoes through the tunnel (from
// the tunnel's address) and one on the physical path (from the address the tunnel's own packets
// leave with, which the route to the node's endpoint names), each side into a window of its own.
// A side that never answers reads as all lost; a side not measured is not reported.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/probe_window.h"
#include "platform/platform.h"
#include "protocol/stats_body.h"

namespace quorvane::core {

inline constexpr std::chrono::milliseconds kGamePathPeriod{3000};
// The busiest destinations measured, and the echoes each side of one gets per round: enough for
// a loss of a few per cent to show within a minute.
inline constexpr uint32_t kGamePathDestinations = 2;
inline constexpr int kGamePathBurst = 20;
// The pause between the echoes of a burst, so a round never floods a path.
inline constexpr std::chrono::milliseconds kGamePathSpacing{20};

class GamePaths {
 public:
  // nullopt: not known this round (the previous round's ranking stands).
  using BusiestDestinations =
      std::function<std::optional<std::vector<platform::Ipv4Address>>(uint32_t)>;

  // `period` is the pause from one round's start to the next (tests shorten it and the spacing).
  explicit GamePaths(platform::Platform& platform,
                     std::chrono::milliseconds period = kGamePathPeriod,
                     std::chrono::milliseconds spacing = kGamePathSpacing);
  ~GamePaths();
  GamePaths(const GamePaths&) = delete;
  GamePaths& operator=(const GamePaths&) = delete;

  // Waits for the previous thread to end, then measures afresh. `busiest` is asked on the
  // measuring thread. A component restart needs no new start: the echoes meanwhile are the
  // outage.
  void Start(BusiestDestinations busiest, const platform::Ipv4Address& tunnel_source,
             const platform::SocketAddress& endpoint);
  // Reports nothing from now on and sends no further echo; the thread ends after the echo it may
  // have in flight (at most its deadline) without anyone waiting for it, so that a stop is never
  // held up by a path that does not answer. Idempotent.
  void Stop() noexcept;

  // The destinations of the latest round, busiest first, each with the sides that have samples.
  std::vector<protocol::GamePathFigures> Figures() const;

 private:
  struct Sides {
    ProbeWindow tunnel;
    ProbeWindow direct;
    uint64_t ranked_ms = 0;  // the latest round that ranked it
  };

  void Run(BusiestDestinations busiest, platform::Ipv4Address tunnel_source,
           platform::SocketAddress endpoint);
  void MeasureRound(platform::IcmpHandle handle, const BusiestDestinations& busiest,
                    const platform::Ipv4Address& tunnel_source,
                    const platform::SocketAddress& endpoint);
  void Echo(platform::IcmpHandle handle, const platform::Ipv4Address& source,
            const platform::Ipv4Address& destination, ProbeWindow Sides::*side);
  bool Pause(std::chrono::steady_clock::time_point until);
  void Join() noexcept;

  platform::Platform& platform_;
  const std::chrono::milliseconds period_;
  const std::chrono::milliseconds spacing_;

  mutable std::mutex mutex_;  // guards the three below, shared with the measuring thread
  bool reporting_ = false;
  std::map<platform::Ipv4Address, Sides> destinations_;
  std::vector<platform::Ipv4Address> ranking_;

  std::atomic<bool> stop_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace quorvane::core
