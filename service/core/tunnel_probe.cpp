/*
 * Measures the tunnel by sending ICMP echoes from a worker thread and recording each outcome in a
 * rolling window. Start retires any earlier worker before it resets the window, then Run
 * alternates between one echo and a pause that Stop can cut short. Figures reads the same window
 * under mutex_, which is never held during an echo, so readers don't wait for the node. No lock
 * guards thread_, so calls to Start must not overlap.
 */
#include "core/tunnel_probe.h"

#include "platform/win_error.h"

namespace quorvane::core {

std::string DottedAddress(const platform::Ipv4Address& address) {
  std::string text;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i != 0) text += '.';
    text += std::to_string(address[i]);
  }
  return text;
}

TunnelProbe::TunnelProbe(platform::Platform& platform, std::chrono::milliseconds period)
    : platform_(platform), period_(period) {}

// Stop alone doesn't wait; the join keeps the worker from outliving the members it uses, and may
// last as long as an echo in flight.
TunnelProbe::~TunnelProbe() {
  Stop();
  Join();
}

void TunnelProbe::Start(const platform::Ipv4Address& source, const platform::Ipv4Address& target) {
  Stop();
  Join();
  {
    std::lock_guard lock(mutex_);
    window_ = ProbeWindow();
    target_ = DottedAddress(target);
    // Set before the thread starts, so that a worker failing to open its handle has the last word.
    reporting_ = true;
  }
  // Cleared only after the join; earlier, the old worker could miss its stop and run on.
  stop_.store(false);
  const uint32_t started =
      platform_.threads().StartThread([this, source, target] { Run(source, target); }, thread_);
  if (started != platform::kErrorSuccess) {
    std::lock_guard lock(mutex_);
    reporting_ = false;
  }
}

void TunnelProbe::Stop() noexcept {
  {
    // Holding wake_mutex_ keeps the flag from changing between the worker's check and its sleep,
    // which would lose the wake-up.
    std::lock_guard lock(wake_mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  std::lock_guard lock(mutex_);
  reporting_ = false;
  target_.clear();
}

void TunnelProbe::Join() noexcept {
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread();
}

std::optional<protocol::ProbeFigures> TunnelProbe::Figures() const {
  std::lock_guard lock(mutex_);
  if (!reporting_) return std::nullopt;
  protocol::ProbeFigures figures = window_.ProbeFigures(platform_.clock().GetTickCount64());
  figures.target = target_;
  return figures;
}

void TunnelProbe::Run(platform::Ipv4Address source, platform::Ipv4Address target) {
  platform::IcmpEcho& icmp = platform_.icmp_echo();
  platform::Clock& clock = platform_.clock();
  uint32_t last_error = 0;
  const platform::IcmpHandle handle = icmp.IcmpCreateFile(last_error);
  if (handle == platform::IcmpHandle::kInvalid) {
    // Nothing can be sent, so nothing is measured: no figures rather than made-up losses.
    std::lock_guard lock(mutex_);
    reporting_ = false;
    return;
  }
  auto next = std::chrono::steady_clock::now();
  while (!stop_.load()) {
    uint64_t number = 0;
    {
      std::lock_guard lock(mutex_);
      // Counted before sending, so an echo that fails or times out stays in the window without an
      // answer.
      number = window_.Sent(clock.GetTickCount64());
    }
    uint32_t round_trip_us = 0;
    if (icmp.IcmpSendEcho2Ex(handle, source, target, kEchoDeadlineMs, round_trip_us) ==
        platform::kErrorSuccess) {
      std::lock_guard lock(mutex_);
      window_.Answered(number, round_trip_us, clock.GetTickCount64());
    }
    // One echo a period; a pass that overran (a slow answer, a busy machine) sends the next at
    // once rather than making up for lost time with a burst.
    next = std::max(next + period_, std::chrono::steady_clock::now());
    // With a 1000 ms period, a 300 ms echo leaves about 700 ms to wait.
    std::unique_lock lock(wake_mutex_);
    wake_.wait_until(lock, next, [this] { return stop_.load(); });
  }
  icmp.IcmpCloseHandle(handle);
}

}  // namespace quorvane::core
