// What the Linux game route mode is made of, named once: the marks that game sockets and flows
// carry, the routing table and policy rule that send marked packets into the tunnel, the nftables
// table that marks them, and the cgroup v2 group the game's processes are moved into. The split
// device owns the group, the rule and the table; the filtering engine owns the nftables table,
// which reads the group's location from the device's side of this record.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::linux_seam {

inline constexpr uint32_t kSplitMark = 0x5156;          // "QV", on the packet and the flow
inline constexpr uint32_t kSplitRouteTable = 0x5156;    // 20822
inline constexpr uint32_t kSplitRulePriority = 0x5156;  // ahead of main (32766)
inline constexpr std::string_view kSplitNftTable = "quorvane_split";  // family ip
// In that table: the destinations of the game's marked packets, each with its counter (packets
// and bytes sent), forgotten a minute after the game last sent there.
inline constexpr std::string_view kSplitDestinationSet = "game_destinations";
// On a game's socket (given where it is created, or when a running game is found): makes the
// socket's packets candidates that the filtering engine's rules mark by their destination.
inline constexpr uint32_t kSplitCandidateMark = 0x5157;
// The connection-tracking zone of the tunnel's flows: a game flow is tracked apart from what
// the same socket, or a later owner of its port, sends on the direct path.
inline constexpr uint16_t kSplitConntrackZone = 0x5156;

// The tunnel's interface name, which is the adapter's.
std::string TunnelName();
// The tunnel interface's IPv4 address ("10.77.0.9"), or nullopt while it has none.
std::optional<std::string> TunnelAddress();

// The destinations a game flow never takes into the tunnel (the core's list, the same the Windows
// service refuses a host route for) as an nftables set: "0.0.0.0/8, 10.0.0.0/8, ...".
std::string SplitDirectDestinationsText();

// Where the open split device's group lives, for the filtering engine's classifier rule.
class SplitGroupLocation {
 public:
  struct Group {
    std::string path;    // absolute path of the group directory
    uint32_t level = 0;  // its depth below the hierarchy's root (the root is 0)
  };

  void Set(std::optional<Group> group) {
    std::lock_guard lock(mutex_);
    group_ = std::move(group);
  }
  std::optional<Group> Get() const {
    std::lock_guard lock(mutex_);
    return group_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Group> group_;
};

}  // namespace quorvane::linux_seam
