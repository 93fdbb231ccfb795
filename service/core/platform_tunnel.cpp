/*
 * Start, stop and stats calls take the operation lock and go straight to the session. Loss and
 * resume reports are only recorded under the events lock; the recovery thread collects them and
 * then works on the session under the operation lock. Destruction stops the tunnel first and joins
 * that thread last.
 */
#include "core/platform_tunnel.h"

#include <utility>

namespace quorvane::core {

PlatformTunnel::PlatformTunnel(std::unique_ptr<platform::Platform> platform)
    : platform_(std::move(platform)), session_(*platform_) {
  RemoveStaleEndpointRoutes(platform_->ip_helper());
  session_.SetComponentLossHandler([this](uint64_t tunnel_number) {
    std::lock_guard lock(events_mutex_);
    lost_tunnels_.push_back(tunnel_number);
    events_changed_.notify_one();
  });
  recovery_thread_ = std::thread([this] { RunRecoveries(); });
}

PlatformTunnel::~PlatformTunnel() {
  {
    std::lock_guard operation(operation_mutex_);
    std::string ignored;
    session_.StopTunnel(ignored);
  }
  {
    // Set under the mutex, so the recovery thread cannot miss it between checking its condition
    // and going to sleep.
    std::lock_guard lock(events_mutex_);
    ending_ = true;
    events_changed_.notify_one();
  }
  recovery_thread_.join();
}

bool PlatformTunnel::StartTunnel(std::string_view configuration,
                                 const platform::CallerIdentity& caller, std::string& error) {
  std::lock_guard operation(operation_mutex_);
  return session_.StartTunnel(configuration, caller, error);
}

bool PlatformTunnel::StopTunnel(std::string& error) {
  std::lock_guard operation(operation_mutex_);
  return session_.StopTunnel(error);
}

bool PlatformTunnel::ReadStats(protocol::StatsReading& reading, std::string& error) {
  std::lock_guard operation(operation_mutex_);
  return session_.ReadStats(reading, error);
}

void PlatformTunnel::SystemResumed() {
  std::lock_guard lock(events_mutex_);
  resumed_ = true;
  events_changed_.notify_one();
}

void PlatformTunnel::RunRecoveries() {
  std::unique_lock lock(events_mutex_);
  for (;;) {
    events_changed_.wait(lock, [this] { return ending_ || resumed_ || !lost_tunnels_.empty(); });
    // Checked before the queue is taken: losses still waiting at the end are dropped, as the
    // tunnel is already stopped.
    if (ending_) return;
    // Takes everything gathered so far. Two resumes posted before this point heal once, while each
    // posted loss keeps its own entry.
    const std::vector<uint64_t> lost = std::exchange(lost_tunnels_, {});
    const bool resumed = std::exchange(resumed_, false);
    // Released during the recovery so that watches can go on posting. What they post meanwhile is
    // found by the wait condition before the thread sleeps again.
    lock.unlock();
    {
      std::lock_guard operation(operation_mutex_);
      // A restart first: a resume heals only a tunnel that is there.
      for (const uint64_t tunnel_number : lost) session_.RestartComponent(tunnel_number);
      if (resumed) session_.Resume();
    }
    lock.lock();
  }
}

}  // namespace quorvane::core
