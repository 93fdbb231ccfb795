// A tunnel session together with the platform it calls, which must outlive it: what each host
// hands its control endpoint. It also heals the session: a dead component or a resume from sleep
// is posted to a recovery thread of its own, which runs the session's recovery.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/tunnel_control.h"
#include "core/tunnel_session.h"
#include "platform/platform.h"

namespace quorvane::core {

// Why one lock serializes everything: the session is a plain single-threaded object, and its
// operations come from two threads, the control endpoint's (start, stop, stats) and the recovery
// thread. `operation_mutex_` is held across each whole operation, so a stop racing a recovery runs
// entirely before or after it; a recovery that comes second finds the tunnel gone (or replaced)
// by its number and does nothing. The watches that report a loss or a resume never take that lock:
// they only post, under `events_mutex_`, which nothing holds while waiting for a watch to end. So
// closing an adapter (which waits for its watch's thread) under `operation_mutex_` cannot deadlock.
class PlatformTunnel final : public TunnelControl {
 public:
  // What a predecessor that died without a stop left behind goes at once. Throws
  // std::system_error when the recovery thread cannot start.
  explicit PlatformTunnel(std::unique_ptr<platform::Platform> platform);
  // Takes the tunnel down, then ends the recovery thread.
  ~PlatformTunnel() override;

  bool StartTunnel(std::string_view configuration, const platform::CallerIdentity& caller,
                   std::string& error) override;
  bool StopTunnel(std::string& error) override;
  bool ReadStats(protocol::StatsReading& reading, std::string& error) override;
  // Without the lock: it must reach a start that waits on a name lookup while holding it.
  void InterruptWaits() override { session_.InterruptWaits(); }
  void SystemResumed() override;

 private:
  void RunRecoveries();

  std::unique_ptr<platform::Platform> platform_;  // declared first: destroyed after the session
  std::mutex operation_mutex_;
  std::mutex events_mutex_;  // guards the three below
  std::condition_variable events_changed_;
  std::vector<uint64_t> lost_tunnels_;  // tunnel numbers whose component died
  bool resumed_ = false;
  bool ending_ = false;
  TunnelSession session_;
  std::thread recovery_thread_;  // last: it starts once everything it uses exists
};

}  // namespace quorvane::core
