// The tunnel component on Linux: a wireguard-go process the service owns, driven through the
// userspace control protocol on its socket (the text both ways: uapi_codec.h). It receives the very
// configuration buffer the Windows DLL receives (interface record, peer records, allowed-IP
// records).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/secret_memory.h"

namespace quorvane::linux_seam {

// wireguard-go beside the service (in `service_directory`), else the distribution's
// /usr/bin/wireguard-go; nothing else is searched.
std::optional<std::string> FindWireGuardGo(const std::string& service_directory);

class WireGuardGoTunnel {
 public:
  // Starts `program` in the foreground for interface `name`, with the component's scheduling
  // (component_launch.h; a restarted component gets the same), and waits until
  // its control socket accepts connections from this child. Windows error number on failure (183
  // when an interface of that name exists already, or another namespace's component serves a socket
  // of that name).
  static uint32_t Start(const std::string& program, const std::string& name,
                        std::unique_ptr<WireGuardGoTunnel>& tunnel);
  // Ends the watch, then the process, and removes the interface.
  ~WireGuardGoTunnel();
  WireGuardGoTunnel(const WireGuardGoTunnel&) = delete;
  WireGuardGoTunnel& operator=(const WireGuardGoTunnel&) = delete;

  uint32_t Configure(std::span<const uint8_t> configuration);
  // The component's configuration and figures (see UapiGetConfiguration); waits at most a second.
  uint32_t ReadConfiguration(std::vector<uint8_t>& configuration) const;
  // Runs `on_exit` once, on a thread of its own, when the process ends by itself (a process
  // descriptor, so a reused process id can never be mistaken for it). The watch ends before the
  // destructor ends the process. A Windows error number on failure; at most one watch.
  uint32_t WatchExit(std::function<void()> on_exit);
  uint32_t interface_index() const { return interface_index_; }
  const std::string& name() const { return name_; }

 private:
  WireGuardGoTunnel(pid_t child, std::string name, std::string socket_path)
      : child_(child), name_(std::move(name)), socket_path_(std::move(socket_path)) {}
  const std::string& SocketPath() const { return socket_path_; }
  // True once the socket accepts and the listener is this child; remembers the socket file.
  bool ServedByChild();
  // One request and its answer up to the blank line, within `limit_ms`. Both may carry the
  // private key: the answer is kept in wiped storage.
  uint32_t Exchange(std::string_view request, core::SecretText& answer, int limit_ms) const;

  pid_t child_;
  std::string name_;
  std::string socket_path_;
  ino_t socket_inode_ = 0;  // the socket file this child served, once seen
  dev_t socket_device_ = 0;
  uint32_t interface_index_ = 0;
  int exit_watch_stop_fd_ = -1;  // an eventfd that ends the watch
  std::thread exit_watch_;
};

}  // namespace quorvane::linux_seam
