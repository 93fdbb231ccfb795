// For test programs that make real interfaces: the whole process moves into a network namespace
// of its own before any thread exists, so nothing it makes touches the machine's own networking.
// Each returns why its tests must skip, or an empty text.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quorvane::testing {

// Call first in main: a namespace is the whole process's only while it has one thread.
inline std::string EnterOwnNetworkNamespace() {
  if (geteuid() != 0) return "needs root";
  if (unshare(CLONE_NEWNET) != 0) return "cannot create a network namespace";
  std::system("ip link set lo up");
  return {};
}

// What the service's Linux tunnel needs beside root: the tun device and the component.
inline std::string RealTunnelUnavailable() {
  if (access("/dev/net/tun", R_OK | W_OK) != 0 || access("/usr/bin/wireguard-go", X_OK) != 0)
    return "needs /dev/net/tun and wireguard-go";
  return {};
}

}  // namespace quorvane::testing
