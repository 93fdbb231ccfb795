// Resumes from sleep, as logind announces them on the system bus: the signal PrepareForSleep with
// false. The subscription names the sender org.freedesktop.login1, so the bus delivers the signal
// only from the connection that owns that name; any other process's copy never arrives. A thread
// of its own waits on the bus connection.
#pragma once

#include <functional>
#include <memory>
#include <thread>

struct sd_bus;

namespace quorvane::linux_host {

class SleepWatch {
 public:
  // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set), subscribes and starts the
  // thread, which runs `on_resume` once per resume. A negative errno when there is no bus to
  // watch (a machine without one simply never reports a resume).
  static int Start(std::function<void()> on_resume, std::unique_ptr<SleepWatch>& watch);
  // Ends the thread; `on_resume` runs no more once this returns.
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

 private:
  SleepWatch(sd_bus* bus, int stop_fd, std::function<void()> on_resume);
  void Run();

  sd_bus* bus_;
  int stop_fd_;
  std::function<void()> on_resume_;
  std::thread thread_;
};

}  // namespace quorvane::linux_host
