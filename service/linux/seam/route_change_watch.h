// Route, address and link changes, as rtnetlink multicast notifications: the Linux counterpart of
// NotifyRouteChange2 and NotifyIpInterfaceChange. A thread of its own waits for them and runs the
// callback once per batch that arrived together.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

struct mnl_socket;

namespace quorvane::linux_seam {

class RouteChangeWatch {
 public:
  // Subscribes and starts the thread; a Windows error number on failure.
  static uint32_t Start(std::function<void()> on_change, std::unique_ptr<RouteChangeWatch>& watch);
  // Stops the thread; the callback runs no more once this returns. Not to be destroyed from
  // within the callback.
  ~RouteChangeWatch();
  RouteChangeWatch(const RouteChangeWatch&) = delete;
  RouteChangeWatch& operator=(const RouteChangeWatch&) = delete;

 private:
  RouteChangeWatch(mnl_socket* socket, int stop_fd, std::function<void()> on_change);
  void Run();

  mnl_socket* socket_;
  int stop_fd_;
  std::function<void()> on_change_;
  std::thread thread_;
};

}  // namespace quorvane::linux_seam
