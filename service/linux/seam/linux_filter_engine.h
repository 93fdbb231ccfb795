// The filtering engine on Linux: an nftables table of the service's own, through libnftables.
// A dynamic engine session is one libnftables context; the objects the core registers become
// the table (provider), its chains and the set of destinations that stay direct (sublayer), the
// rules that carry a game flow once it is marked (IPv4 callout) and the rules that mark the flows
// of the split device's group and of candidate-marked sockets (IPv4 filter).
//
// A game flow is tracked in a connection-tracking zone of the tunnel's own (kSplitConntrackZone),
// chosen before the tracker sees its packet: so its entry is made by its first packet towards the
// tunnel, which decides its translation to the tunnel's address, whatever the same socket tracked
// on the direct path before it was marked (a game found running) and whatever its server sends
// there meanwhile; and a later owner of the game's port, on the direct path, never meets the
// game's entries. Nothing leaves the tunnel with another source address than the tunnel's.
//
// A transaction is one nftables batch, applied atomically at commit. The table is owned by the
// session's netlink socket, so the kernel removes it when the session is closed and also when
// the service dies without closing it, as the Windows engine does with a dynamic session. IPv6
// flows are never carried (the Windows service refuses IPv6 destinations too), so the IPv6
// callout and filter add nothing.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/filter_engine.h"
#include "split_routing.h"

struct nft_ctx;

namespace quorvane::linux_seam {

class LinuxFilterEngine final : public platform::FilterEngine {
 public:
  explicit LinuxFilterEngine(SplitGroupLocation& location) : location_(location) {}
  ~LinuxFilterEngine() override;
  LinuxFilterEngine(const LinuxFilterEngine&) = delete;
  LinuxFilterEngine& operator=(const LinuxFilterEngine&) = delete;

  uint32_t FwpmEngineOpen0(const char16_t* server_name, uint32_t authn_service,
                           const platform::FwpmSession& session,
                           platform::EngineHandle& engine) override;
  uint32_t FwpmEngineClose0(platform::EngineHandle engine) override;
  uint32_t FwpmTransactionBegin0(platform::EngineHandle engine, uint32_t flags) override;
  uint32_t FwpmTransactionCommit0(platform::EngineHandle engine) override;
  uint32_t FwpmTransactionAbort0(platform::EngineHandle engine) override;
  uint32_t FwpmProviderAdd0(platform::EngineHandle engine,
                            const platform::FwpmProvider& provider) override;
  uint32_t FwpmSubLayerAdd0(platform::EngineHandle engine,
                            const platform::FwpmSublayer& sublayer) override;
  uint32_t FwpmCalloutAdd0(platform::EngineHandle engine,
                           const platform::FwpmCallout& callout) override;
  uint32_t FwpmFilterAdd0(platform::EngineHandle engine,
                          const platform::FwpmFilter& filter) override;

  // The nftables name of a cgroup directory: libnftables resolves cgroupv2 names below
  // /sys/fs/cgroup, so a group mounted elsewhere is named through a relative path.
  static std::string NftCgroupName(const std::string& absolute_path);

 private:
  struct Session {
    nft_ctx* context = nullptr;
    std::optional<std::string> batch;  // the open transaction
    bool table_added = false;
  };

  // Adds `commands` to the open transaction, or applies them at once outside one.
  uint32_t Add(platform::EngineHandle engine, const std::string& commands);
  uint32_t Run(Session& session, const std::string& commands);
  void Close(Session& session);

  SplitGroupLocation& location_;
  std::mutex mutex_;
  std::map<uintptr_t, Session> sessions_;
  uintptr_t last_handle_ = 0;
};

}  // namespace quorvane::linux_seam
