// The in-tunnel probe: while a tunnel runs and the document names the node's address inside the
// tunnel, one ICMP echo a second goes there from the tunnel's own address (so it rides the
// tunnel in both route modes and never in the game's flows), on a thread of its own, and its
// outcomes fill a rolling window the statistics read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/probe_window.h"
#include "platform/platform.h"
#include "protocol/stats_body.h"

namespace quorvane::core {

inline constexpr std::chrono::milliseconds kProbePeriod{1000};

class TunnelProbe {
 public:
  // `period` is the pause between echoes, on a monotonic clock (tests shorten it).
  explicit TunnelProbe(platform::Platform& platform,
                       std::chrono::milliseconds period = kProbePeriod);
  ~TunnelProbe();
  TunnelProbe(const TunnelProbe&) = delete;
  TunnelProbe& operator=(const TunnelProbe&) = delete;

  // Waits for the previous probe's thread to end, then probes `target` from `source` with a
  // window of its own. A probe whose thread cannot start, or that cannot open its echo handle,
  // reports nothing.
  void Start(const platform::Ipv4Address& source, const platform::Ipv4Address& target);
  // Reports nothing from now on and sends no further echo; the thread ends after the echo it may
  // have in flight (at most its deadline) without anyone waiting for it, so that a stop is never
  // held up by a node that does not answer. Idempotent.
  void Stop() noexcept;

  // The figures now; nullopt while no probe runs.
  std::optional<protocol::ProbeFigures> Figures() const;

 private:
  void Run(platform::Ipv4Address source, platform::Ipv4Address target);
  void Join() noexcept;

  platform::Platform& platform_;
  const std::chrono::milliseconds period_;

  mutable std::mutex mutex_;  // guards the three below, shared with the probe's thread
  ProbeWindow window_;
  std::string target_;  // dotted; empty while no probe runs
  bool reporting_ = false;

  std::atomic<bool> stop_{false};
  std::mutex wake_mutex_;  // lets Stop end the pause between echoes at once
  std::condition_variable wake_;
  std::thread thread_;
};

// "a.b.c.d".
std::string DottedAddress(const platform::Ipv4Address& address);

}  // namespace quorvane::core
