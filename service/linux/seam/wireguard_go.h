// The tunnel component on Linux: a wireguard-go process the service owns, driven through the
// userspace control protocol on its socket. It receives the very configuration buffer the
// Windows DLL receives (interface record, peer records, allowed-IP records).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quorvane::linux_seam {

// wireguard-go beside the service (in `service_directory`), else the distribution's
// /usr/bin/wireguard-go; nothing else is searched.
std::optional<std::string> FindWireGuardGo(const std::string& service_directory);

// The configuration buffer as a userspace "set" request, or nullopt when the buffer is malformed.
std::optional<std::string> UapiSetRequest(std::span<const uint8_t> configuration);

class WireGuardGoTunnel {
 public:
  // Starts `program` in the foreground for interface `name` and waits until it serves its control
  // socket. Windows error number on failure (183 when an interface of that name exists already).
  static uint32_t Start(const std::string& program, const std::string& name,
                        std::unique_ptr<WireGuardGoTunnel>& tunnel);
  // Ends the process and removes the interface.
  ~WireGuardGoTunnel();
  WireGuardGoTunnel(const WireGuardGoTunnel&) = delete;
  WireGuardGoTunnel& operator=(const WireGuardGoTunnel&) = delete;

  uint32_t Configure(std::span<const uint8_t> configuration);
  uint32_t interface_index() const { return interface_index_; }
  const std::string& name() const { return name_; }

 private:
  WireGuardGoTunnel(pid_t child, std::string name) : child_(child), name_(std::move(name)) {}
  std::string SocketPath() const;

  pid_t child_;
  std::string name_;
  uint32_t interface_index_ = 0;
};

}  // namespace quorvane::linux_seam
