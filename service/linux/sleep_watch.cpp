#include "sleep_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorvane::linux_host {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";

}  // namespace

int SleepWatch::Start(std::function<void()> on_resume, std::unique_ptr<SleepWatch>& watch) {
  sd_bus* bus = nullptr;
  int result = sd_bus_open_system(&bus);
  if (result < 0) return result;
  const int stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    result = -errno;
    sd_bus_unref(bus);
    return result;
  }
  std::unique_ptr<SleepWatch> started(new SleepWatch(bus, stop_fd, std::move(on_resume)));
  // A floating match: it lives as long as the connection. It is sent without waiting for the
  // bus's confirmation, so a slow bus never holds up the service's start; a refused subscription
  // ends the connection, and with it the watch.
  result = sd_bus_match_signal_async(
      bus, nullptr, kLogin, kLoginPath, kLoginManager, "PrepareForSleep",
      [](sd_bus_message* message, void* context, sd_bus_error*) {
        int sleeping = 0;
        if (sd_bus_message_read(message, "b", &sleeping) >= 0 && !sleeping) {
          static_cast<SleepWatch*>(context)->on_resume_();
        }
        return 0;
      },
      nullptr, started.get());
  if (result < 0) return result;  // the destructor closes what was opened
  try {
    started->thread_ = std::thread([raw = started.get()] { raw->Run(); });
  } catch (const std::system_error&) {
    return -ENOMEM;
  }
  watch = std::move(started);
  return 0;
}

SleepWatch::SleepWatch(sd_bus* bus, int stop_fd, std::function<void()> on_resume)
    : bus_(bus), stop_fd_(stop_fd), on_resume_(std::move(on_resume)) {}

SleepWatch::~SleepWatch() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  close(stop_fd_);
  sd_bus_flush_close_unref(bus_);
}

void SleepWatch::Run() {
  for (;;) {
    int processed = 0;
    do {
      processed = sd_bus_process(bus_, nullptr);
    } while (processed > 0);
    if (processed < 0) return;  // the bus went away: no resume is reported any more
    const int events = sd_bus_get_events(bus_);
    if (events < 0) return;
    pollfd waits[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events), 0}, {stop_fd_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0 && errno != EINTR) return;
    if (waits[1].revents != 0) return;
  }
}

}  // namespace quorvane::linux_host
