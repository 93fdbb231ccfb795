#include "linux_filter_engine.h"

#include <nftables/libnftables.h>

#include <cerrno>

#include "errno_mapping.h"
#include "platform/win_error.h"

namespace quorvane::linux_seam {
namespace {

const std::string kTable = "ip " + std::string(kSplitNftTable);
const std::string kMark = std::to_string(kSplitMark);
const std::string kZone = std::to_string(kSplitConntrackZone);

const std::string kDestinationSet = "@" + std::string(kSplitDestinationSet);

std::string Rule(const std::string& chain, const std::string& rule) {
  return "add rule " + kTable + " " + chain + " " + rule + "\n";
}

// The destinations that stay direct and the set that counts where the game's packets go, then the
// hooks: a flow's zone chosen before the connection tracker sees its packet (raw), the marking at
// output (a route chain, so a changed mark routes the packet again), the mark restored on replies
// for the reverse-path check, the source address (nat), and a last look at what leaves the tunnel
// (after the translation).
std::string ChainCommands() {
  return "add set " + kTable + " " + std::string(kSplitDestinationSet) +
         " { type ipv4_addr; size 4096; flags dynamic,timeout; timeout 1m; counter; }\n" +
         "add set " + kTable + " direct { type ipv4_addr; flags interval; elements = { " +
         SplitDirectDestinationsText() + " }; }\n" + "add chain " + kTable +
         " zone_out { type filter hook output priority raw; policy accept; }\n" + "add chain " +
         kTable + " zone_in { type filter hook prerouting priority raw; policy accept; }\n" +
         "add chain " + kTable +
         " output { type route hook output priority mangle; policy accept; }\n" + "add chain " +
         kTable + " prerouting { type filter hook prerouting priority mangle; policy accept; }\n" +
         "add chain " + kTable +
         " postrouting { type nat hook postrouting priority srcnat; policy accept; }\n" +
         "add chain " + kTable +
         " guard { type filter hook postrouting priority srcnat + 10; policy accept; }\n";
}

// The tunnel's flows are tracked in a zone of their own, both ways: a game flow's entry there is
// made by its first packet into the tunnel, which decides its translation, whatever the same
// socket or a later owner of its port had tracked on the direct path. Every packet of a marked
// flow carries the mark, also those without a socket (a closing TCP connection's last segments),
// and leaves the tunnel with the tunnel's address: the flow's source was chosen on the physical
// network before the mark sent it into the tunnel. Nothing leaves the tunnel with another source
// address (the node would drop it; the counter says whether anything ever tried).
std::string CarryCommands() {
  const std::string tunnel = "\"" + TunnelName() + "\"";
  std::string commands =
      Rule("zone_out", "oifname " + tunnel + " ct zone set " + kZone) +
      Rule("zone_in", "iifname " + tunnel + " ct zone set " + kZone) +
      Rule("output", "ct mark " + kMark + " meta mark set " + kMark) +
      Rule("prerouting", "ct mark " + kMark + " meta mark set " + kMark) +
      Rule("postrouting", "meta mark " + kMark + " oifname " + tunnel + " masquerade");
  if (const std::optional<std::string> address = TunnelAddress()) {
    commands += Rule("guard", "oifname " + tunnel + " ip saddr != " + *address + " counter drop");
  }
  return commands;
}

// A game flow: from a socket created in the split device's group, or from a socket that carries
// the candidate mark (given where a game created it, or when a running game was found), towards
// a public destination; tracked in the tunnel's zone and marked.
std::string ClassifyCommand(const SplitGroupLocation::Group& group) {
  const std::string in_group = "socket cgroupv2 level " + std::to_string(group.level) + " \"" +
                               LinuxFilterEngine::NftCgroupName(group.path) + "\"";
  const std::string candidate = "meta mark " + std::to_string(kSplitCandidateMark);
  const std::string to_public = " ip daddr != @direct";
  const std::string marked = to_public + " ct mark set " + kMark + " meta mark set " + kMark;
  return Rule("zone_out", in_group + to_public + " ct zone set " + kZone) +
         Rule("zone_out", candidate + to_public + " ct zone set " + kZone) +
         Rule("output", in_group + marked) + Rule("output", candidate + marked) +
         // Last, once every marking rule has run: each game packet counts at its destination.
         Rule("output", "meta mark " + kMark + " update " + kDestinationSet + " { ip daddr }");
}

}  // namespace

std::string LinuxFilterEngine::NftCgroupName(const std::string& absolute_path) {
  constexpr std::string_view kBase = "/sys/fs/cgroup/";
  if (absolute_path.starts_with(kBase)) return absolute_path.substr(kBase.size());
  return "../../.." + absolute_path;
}

LinuxFilterEngine::~LinuxFilterEngine() {
  std::lock_guard lock(mutex_);
  for (auto& [handle, session] : sessions_) Close(session);
}

uint32_t LinuxFilterEngine::FwpmEngineOpen0(const char16_t* server_name, uint32_t,
                                            const platform::FwpmSession& session,
                                            platform::EngineHandle& engine) {
  // Only the local engine, and only dynamic sessions: every object lives as long as the session.
  if (server_name != nullptr || (session.flags & platform::kFwpmSessionFlagDynamic) == 0) {
    return platform::kErrorNotSupported;
  }
  nft_ctx* context = nft_ctx_new(NFT_CTX_DEFAULT);
  if (context == nullptr) return platform::kErrorNotEnoughMemory;
  // The library's messages stay in memory: the service prints nothing.
  nft_ctx_buffer_output(context);
  nft_ctx_buffer_error(context);
  std::lock_guard lock(mutex_);
  const uintptr_t handle = ++last_handle_;
  sessions_.emplace(handle, Session{context, std::nullopt, false});
  engine = static_cast<platform::EngineHandle>(handle);
  return platform::kErrorSuccess;
}

uint32_t LinuxFilterEngine::FwpmEngineClose0(platform::EngineHandle engine) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(static_cast<uintptr_t>(engine));
  if (found == sessions_.end()) return platform::kErrorInvalidHandle;
  Close(found->second);
  sessions_.erase(found);
  return platform::kErrorSuccess;
}

uint32_t LinuxFilterEngine::FwpmTransactionBegin0(platform::EngineHandle engine, uint32_t) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(static_cast<uintptr_t>(engine));
  if (found == sessions_.end()) return platform::kErrorInvalidHandle;
  if (found->second.batch) return platform::kErrorBusy;  // one transaction at a time
  found->second.batch.emplace();
  return platform::kErrorSuccess;
}

uint32_t LinuxFilterEngine::FwpmTransactionCommit0(platform::EngineHandle engine) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(static_cast<uintptr_t>(engine));
  if (found == sessions_.end() || !found->second.batch) return platform::kErrorInvalidHandle;
  const std::string batch = std::move(*found->second.batch);
  found->second.batch.reset();
  return Run(found->second, batch);
}

uint32_t LinuxFilterEngine::FwpmTransactionAbort0(platform::EngineHandle engine) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(static_cast<uintptr_t>(engine));
  if (found == sessions_.end() || !found->second.batch) return platform::kErrorInvalidHandle;
  found->second.batch.reset();
  return platform::kErrorSuccess;
}

uint32_t LinuxFilterEngine::FwpmProviderAdd0(platform::EngineHandle engine,
                                             const platform::FwpmProvider&) {
  return Add(engine, "add table " + kTable + " { flags owner; }\n");
}

uint32_t LinuxFilterEngine::FwpmSubLayerAdd0(platform::EngineHandle engine,
                                             const platform::FwpmSublayer&) {
  return Add(engine, ChainCommands());
}

uint32_t LinuxFilterEngine::FwpmCalloutAdd0(platform::EngineHandle engine,
                                            const platform::FwpmCallout& callout) {
  if (callout.applicable_layer == platform::kFwpmLayerAleAuthConnectV4) {
    return Add(engine, CarryCommands());
  }
  if (callout.applicable_layer == platform::kFwpmLayerAleAuthConnectV6) return Add(engine, "");
  return platform::kErrorInvalidParameter;
}

uint32_t LinuxFilterEngine::FwpmFilterAdd0(platform::EngineHandle engine,
                                           const platform::FwpmFilter& filter) {
  if (filter.layer_key == platform::kFwpmLayerAleAuthConnectV4) {
    const std::optional<SplitGroupLocation::Group> group = location_.Get();
    if (!group) return platform::kErrorNotFound;  // the split device is not open
    return Add(engine, ClassifyCommand(*group));
  }
  if (filter.layer_key == platform::kFwpmLayerAleAuthConnectV6) return Add(engine, "");
  return platform::kErrorInvalidParameter;
}

uint32_t LinuxFilterEngine::Add(platform::EngineHandle engine, const std::string& commands) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(static_cast<uintptr_t>(engine));
  if (found == sessions_.end()) return platform::kErrorInvalidHandle;
  Session& session = found->second;
  if (session.batch) {
    *session.batch += commands;
    return platform::kErrorSuccess;
  }
  return Run(session, commands);
}

uint32_t LinuxFilterEngine::Run(Session& session, const std::string& commands) {
  if (commands.empty()) return platform::kErrorSuccess;
  errno = 0;
  if (nft_run_cmd_from_buffer(session.context, commands.c_str()) != 0) {
    const int error = errno;
    return error != 0 ? WindowsErrorFromErrno(error) : platform::kErrorGenFailure;
  }
  if (commands.find("add table ") != std::string::npos) session.table_added = true;
  return platform::kErrorSuccess;
}

void LinuxFilterEngine::Close(Session& session) {
  // Closing the context's socket removes the table it owns; deleting it first says so plainly.
  if (session.table_added)
    nft_run_cmd_from_buffer(session.context, ("delete table " + kTable).c_str());
  nft_ctx_free(session.context);
  session.context = nullptr;
}

}  // namespace quorvane::linux_seam
