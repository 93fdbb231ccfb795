// Recording fakes of every seam interface, bundled as one FakePlatform. Each call is written to
// one shared CallLog with its arguments; any single call can be made to fail (CallLog::FailAt).
// The fakes keep the state a real system would (loaded modules, adapters, routes, open handles)
// so that tests can check what a failed operation left behind. Text conversion is the real
// Linux implementation, recorded.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "call_log.h"
#include "core/secret_memory.h"
#include "fake_icmp_echo.h"
#include "linux/seam/linux_text.h"
#include "platform/control_channel.h"
#include "platform/platform.h"

namespace quorvane::testing {

// Whom tests start tunnels for unless they are about who calls: an administrator, whose game mode
// may move anyone's processes.
inline const platform::CallerIdentity kAdministratorCaller{{0, "0"}, true};

std::string Utf8(std::u16string_view text);
std::string AddressText(const platform::SocketAddress& address);
std::string PrefixText(const platform::IpPrefix& prefix);
// "luid=<n> dst=<address>/<length> nh=<address> site=<n> metric=<n> proto=<n>"
std::string RouteText(const platform::ForwardRow& row);
platform::SocketAddress Ipv4SocketAddress(std::array<uint8_t, 4> address, uint16_t port = 0);

class FakeWireGuard final : public platform::WireGuardModule {
 public:
  explicit FakeWireGuard(CallLog& log) : log_(log) {}

  std::u16string module_path = u"C:\\Program Files\\Quorvane\\service.exe";
  std::set<std::string> missing_entry_points;  // GetProcAddress answers null for these
  uint64_t adapter_luid = 0x1122334455667788;

  // What WireGuardGetConfiguration reports: `peers` peer records carrying these figures, each
  // with `allowed_ips` allowed-IP records. After each answer that names the size needed, the
  // configuration grows by `growth_after_size_answer` allowed IPs (a peer changed meanwhile).
  struct Figures {
    uint32_t peers = 1;
    uint32_t allowed_ips = 2;
    uint64_t last_handshake = 0;  // FILETIME
    uint64_t rx_bytes = 0;
    uint64_t tx_bytes = 0;
  };
  Figures figures;
  uint32_t growth_after_size_answer = 0;
  // Bytes WireGuardGetConfiguration reports on success; the size it filled when 0.
  uint32_t reported_bytes_on_success = 0;

  int loaded_modules() const;
  int open_adapters() const;
  int adapters_up() const;
  std::vector<std::vector<uint8_t>> configurations() const;  // every buffer handed over

  uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t capacity) override;
  platform::ModuleHandle LoadLibraryExW(const std::u16string& path, uint32_t flags,
                                        uint32_t& last_error) override;
  platform::EntryPoint GetProcAddress(platform::ModuleHandle module, const char* name) override;
  bool FreeLibrary(platform::ModuleHandle module) override;
  platform::AdapterHandle WireGuardCreateAdapter(platform::EntryPoint entry,
                                                 const std::u16string& name,
                                                 const std::u16string& tunnel_type,
                                                 const platform::Guid* requested_guid,
                                                 uint32_t& last_error) override;
  void WireGuardCloseAdapter(platform::EntryPoint entry, platform::AdapterHandle adapter) override;
  void WireGuardGetAdapterLUID(platform::EntryPoint entry, platform::AdapterHandle adapter,
                               uint64_t& luid) override;
  bool WireGuardSetConfiguration(platform::EntryPoint entry, platform::AdapterHandle adapter,
                                 const void* configuration, uint32_t bytes,
                                 uint32_t& last_error) override;
  bool WireGuardSetAdapterState(platform::EntryPoint entry, platform::AdapterHandle adapter,
                                uint32_t state, uint32_t& last_error) override;
  bool WireGuardGetConfiguration(platform::EntryPoint entry, platform::AdapterHandle adapter,
                                 void* configuration, uint32_t& bytes,
                                 uint32_t& last_error) override;

  // Called when an adapter goes: what lived on its interface goes with it.
  std::function<void(uint64_t luid)> on_adapter_closed;

  uint32_t WatchAdapterComponent(platform::AdapterHandle adapter,
                                 std::function<void()> on_lost) override;
  // The components of every open adapter end, as a killed process would: what lived on the
  // interface goes (on_adapter_closed), then each watch's callback runs on this thread. The
  // adapters stay open until the core closes them.
  void LoseComponents();
  // Adapters whose component is watched.
  int watched_adapters() const;

 private:
  void ExpectEntry(platform::EntryPoint entry, std::string_view name);

  CallLog& log_;
  mutable std::mutex mutex_;
  uintptr_t next_handle_ = 0x100;
  std::set<uintptr_t> modules_;
  std::set<uintptr_t> adapters_;
  std::set<uintptr_t> up_;
  std::vector<core::SecretBytes> configurations_;  // they carry the private key
  std::map<uintptr_t, std::function<void()>> loss_watches_;
};

class FakeIpHelper final : public platform::IpHelper {
 public:
  explicit FakeIpHelper(CallLog& log) : log_(log) {}

  uint64_t physical_luid = 0x77;
  platform::SocketAddress gateway = Ipv4SocketAddress({192, 0, 2, 1});
  // The source address GetBestRoute2 names: the physical interface's.
  platform::SocketAddress best_source = Ipv4SocketAddress({192, 0, 2, 50});
  // What GetUnicastIpAddressTable lists: loopback, and the physical interface's 192.0.2.50/24,
  // fe80::50/64 and 2001:db8:50::50/64 (its forward table lists only routes made or added).
  std::vector<platform::UnicastAddressRow> host_addresses = DefaultHostAddresses();
  static std::vector<platform::UnicastAddressRow> DefaultHostAddresses();

  // A route that exists before anything runs: creating it again reports 5010.
  void AddExistingRoute(const platform::ForwardRow& row);
  std::vector<platform::ForwardRow> routes() const;          // live, in creation order
  std::vector<platform::ForwardRow> created_routes() const;  // every successful creation
  std::vector<platform::ForwardRow> deleted_routes() const;
  std::vector<platform::UnicastAddressRow> addresses() const;  // live
  // Routes and addresses on `luid` vanish, as they do with the adapter.
  void RemoveInterface(uint64_t luid);
  // Live routes and addresses this run created (pre-existing ones excluded).
  std::vector<std::string> leftovers() const;

  uint32_t GetBestRoute2(const uint64_t* interface_luid, uint32_t interface_index,
                         const platform::SocketAddress* source_address,
                         const platform::SocketAddress& destination_address,
                         uint32_t address_sort_options, platform::ForwardRow& best_route,
                         platform::SocketAddress& best_source_address) override;
  void InitializeIpForwardEntry(platform::ForwardRow& row) override;
  uint32_t CreateIpForwardEntry2(const platform::ForwardRow& row) override;
  uint32_t DeleteIpForwardEntry2(const platform::ForwardRow& row) override;
  void InitializeUnicastIpAddressEntry(platform::UnicastAddressRow& row) override;
  uint32_t CreateUnicastIpAddressEntry(const platform::UnicastAddressRow& row) override;
  uint32_t GetIpForwardTable2(uint16_t family, std::vector<platform::ForwardRow>& rows) override;
  uint32_t GetUnicastIpAddressTable(uint16_t family,
                                    std::vector<platform::UnicastAddressRow>& rows) override;
  uint32_t NotifyRouteAndInterfaceChanges(std::function<void()> on_change,
                                          platform::ChangeNotification& handle) override;
  void CancelMibChangeNotify2(platform::ChangeNotification handle) override;
  // The socket tables, as Windows keeps them: empty until set.
  void SetSocketTables(std::vector<platform::TcpConnectionRow> connections,
                       std::vector<platform::UdpEndpointRow> endpoints);
  uint32_t GetExtendedTcpTable(std::vector<platform::TcpConnectionRow>& rows) override;
  uint32_t GetExtendedUdpTable(std::vector<platform::UdpEndpointRow>& rows) override;

  // A network change: live routes on `luid` vanish (as with a link that went down), then the
  // registered callback runs, as the platform's notification thread would run it.
  void FlushInterface(uint64_t luid);
  void NotifyChange();
  bool watched() const;
  // Makes a route that is not this run's (a dead predecessor's) look live.
  void AddLeftoverRoute(const platform::ForwardRow& row) { AddExistingRoute(row); }

 private:
  struct LiveRoute {
    platform::ForwardRow row;
    bool preexisting;
  };

  CallLog& log_;
  mutable std::mutex mutex_;
  std::vector<LiveRoute> routes_;
  std::vector<platform::ForwardRow> created_;
  std::vector<platform::ForwardRow> deleted_;
  std::vector<platform::UnicastAddressRow> addresses_;
  std::vector<platform::TcpConnectionRow> tcp_rows_;
  std::vector<platform::UdpEndpointRow> udp_rows_;
  std::function<void()> on_change_;
};

class FakeFilterEngine final : public platform::FilterEngine {
 public:
  explicit FakeFilterEngine(CallLog& log) : log_(log) {}

  int open_engines() const;
  // Objects committed in open sessions, as "provider", "sublayer", "callout", "filter".
  std::vector<std::string> committed_objects() const;

  std::vector<platform::FwpmSession> sessions;
  std::vector<platform::FwpmProvider> providers;
  std::vector<platform::FwpmSublayer> sublayers;
  std::vector<platform::FwpmCallout> callouts;
  std::vector<platform::FwpmFilter> filters;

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

 private:
  struct Session {
    bool in_transaction = false;
    std::vector<std::string> pending;
    std::vector<std::string> committed;
  };
  uint32_t Add(platform::EngineHandle engine, std::string kind, std::optional<uint32_t> injected);

  CallLog& log_;
  mutable std::mutex mutex_;
  uintptr_t next_handle_ = 0x500;
  std::map<uintptr_t, Session> engines_;
};

class FakeSplitDevice final : public platform::SplitDevice {
 public:
  explicit FakeSplitDevice(CallLog& log) : log_(log) {}

  // Queues one answer to IOCTL_SPLIT_NEXT_ROUTE_REQUEST: the buffer's first `returned` bytes.
  void QueueRouteRequest(const platform::SplitRouteRequest& request, uint32_t returned = 64);
  // Answers every request with `request`, never running dry.
  void AnswerEndlessly(const platform::SplitRouteRequest& request);
  int open_devices() const;
  // The ids of each IOCTL_SPLIT_SET_PROCESSES, with the input length it came with.
  struct ProcessListSent {
    uint32_t input_bytes;
    uint32_t version;
    std::vector<uint64_t> process_ids;
  };
  std::vector<ProcessListSent> process_lists() const;
  std::vector<platform::SplitRouteVerdict> verdicts() const;
  int pending_requests() const;
  // The next `count` process lists are recorded and refused (access denied).
  void RefuseProcessLists(int count);
  // What the device can do beyond the Windows driver: take more than 128 processes, follow a
  // new adapter (FollowAdapter is recorded with the LUID), tell figures of the game's traffic.
  void SetProcessCapacity(std::size_t capacity);
  void FollowAdapters(bool follows);
  void SetStatistics(std::optional<platform::SplitStatistics> statistics);
  // What QueryGameDestinations answers: these destinations, or the error when it is not 0
  // (ERROR_NOT_SUPPORTED: a device that counts nothing, as on Windows).
  void SetGameDestinations(std::vector<platform::GameDestination> busiest, uint32_t result = 0);

  platform::DeviceHandle CreateFileW(std::u16string_view path, uint32_t desired_access,
                                     uint32_t share_mode, uint32_t creation_disposition,
                                     uint32_t flags_and_attributes, uint32_t& last_error) override;
  bool DeviceIoControl(platform::DeviceHandle device, uint32_t code, const void* input,
                       uint32_t input_bytes, void* output, uint32_t output_bytes,
                       uint32_t& bytes_returned) override;
  std::size_t ProcessCapacity() const override;
  bool FollowAdapter(platform::DeviceHandle device, uint64_t adapter_luid) override;
  bool ReadStatistics(platform::DeviceHandle device,
                      platform::SplitStatistics& statistics) override;
  bool CloseHandle(platform::DeviceHandle device) override;
  uint32_t QueryGameDestinations(platform::DeviceHandle device, uint32_t max_count,
                                 std::vector<platform::GameDestination>& busiest) override;

 private:
  struct QueuedRequest {
    platform::SplitRouteRequest request;
    uint32_t returned;
  };

  CallLog& log_;
  mutable std::mutex mutex_;
  uintptr_t next_handle_ = 0x900;
  std::set<uintptr_t> open_;
  std::deque<QueuedRequest> requests_;
  std::optional<platform::SplitRouteRequest> endless_;
  std::vector<ProcessListSent> process_lists_;
  std::vector<platform::SplitRouteVerdict> verdicts_;
  std::size_t process_capacity_ = platform::kSplitMaxProcesses;
  int refused_lists_ = 0;
  bool follows_adapters_ = false;
  std::optional<platform::SplitStatistics> statistics_;
  std::vector<platform::GameDestination> game_destinations_;
  uint32_t game_destinations_result_ = 0;
};

class FakeProcessSnapshot final : public platform::ProcessSnapshot {
 public:
  explicit FakeProcessSnapshot(CallLog& log) : log_(log) {}

  void SetProcesses(std::vector<platform::ProcessEntry> processes);
  // Who runs each process; a process without an owner here ended before it could be asked
  // (QueryProcessOwner fails with 87). The call is recorded with the process id.
  void SetOwners(std::map<uint32_t, platform::ProcessOwner> owners);
  int open_snapshots() const;

  platform::SnapshotHandle CreateToolhelp32Snapshot(uint32_t flags, uint32_t process_id) override;
  bool Process32FirstW(platform::SnapshotHandle snapshot, platform::ProcessEntry& entry) override;
  bool Process32NextW(platform::SnapshotHandle snapshot, platform::ProcessEntry& entry) override;
  bool CloseHandle(platform::SnapshotHandle snapshot) override;
  uint32_t QueryProcessOwner(uint32_t process_id, platform::ProcessOwner& owner) override;

 private:
  bool Next(platform::SnapshotHandle snapshot, bool first, platform::ProcessEntry& entry);

  CallLog& log_;
  mutable std::mutex mutex_;
  std::vector<platform::ProcessEntry> processes_;
  std::map<uint32_t, platform::ProcessOwner> owners_;
  uintptr_t next_handle_ = 0xC00;
  std::map<uintptr_t, std::pair<std::vector<platform::ProcessEntry>, std::size_t>> snapshots_;
};

class FakeResolver final : public platform::Resolver {
 public:
  explicit FakeResolver(CallLog& log);

  // Resolves `host` to these addresses (Windows layout, port filled from the service).
  void AddHost(std::string host, std::vector<platform::SocketAddress> addresses);
  int started() const;

  uint32_t WSAStartup(uint16_t version) override;
  uint32_t WSACleanup() override;
  uint32_t GetAddrInfoW(const std::u16string& node, const std::u16string& service,
                        const platform::AddrInfoHints& hints, uint32_t timeout_ms,
                        std::vector<platform::AddrInfoEntry>& results) override;
  void CancelAddrInfoLookups() override;

 private:
  CallLog& log_;
  mutable std::mutex mutex_;
  int started_ = 0;
  bool cancelled_ = false;
  std::map<std::string, std::vector<platform::SocketAddress>> hosts_;
};

class FakeText final : public platform::Text {
 public:
  explicit FakeText(CallLog& log) : log_(log) {}

  bool CryptStringToBinaryA(const char* text, uint32_t text_chars, uint32_t flags, uint8_t* out,
                            uint32_t& out_bytes) override;
  int MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* text, int text_bytes,
                          char16_t* out, int out_units) override;
  char16_t TowLower(char16_t unit) override;

 private:
  CallLog& log_;
  linux_seam::LinuxText real_;
};

class FakeThreads final : public platform::Threads {
 public:
  explicit FakeThreads(CallLog& log) : log_(log) {}
  uint32_t StartThread(std::function<void()> body, std::thread& thread) override;

 private:
  CallLog& log_;
};

// Clocks that stand still unless a test moves them.
class FakeClock final : public platform::Clock {
 public:
  uint64_t now = 133000000000000000ull;  // FILETIME, in 2022
  std::atomic<uint64_t> ticks = 5000;    // milliseconds, monotonic
  uint64_t GetSystemTimeAsFileTime() override { return now; }
  uint64_t GetTickCount64() override { return ticks.load(); }
};

class FakePlatform final : public platform::Platform {
 public:
  FakePlatform();

  CallLog log;
  FakeWireGuard wireguard_fake{log};
  FakeIpHelper ip_fake{log};
  FakeFilterEngine filter_fake{log};
  FakeSplitDevice split_fake{log};
  FakeProcessSnapshot process_fake{log};
  FakeResolver resolver_fake{log};
  FakeText text_fake{log};
  FakeThreads threads_fake{log};
  FakeClock clock_fake;
  FakeIcmpEcho icmp_fake{log};

  platform::WireGuardModule& wireguard() override { return wireguard_fake; }
  platform::IpHelper& ip_helper() override { return ip_fake; }
  platform::FilterEngine& filter_engine() override { return filter_fake; }
  platform::SplitDevice& split_device() override { return split_fake; }
  platform::ProcessSnapshot& process_snapshot() override { return process_fake; }
  platform::Resolver& resolver() override { return resolver_fake; }
  platform::Text& text() override { return text_fake; }
  platform::Threads& threads() override { return threads_fake; }
  platform::Clock& clock() override { return clock_fake; }
  platform::IcmpEcho& icmp_echo() override { return icmp_fake; }

  // Everything still held that this run acquired: modules, adapters, routes, addresses,
  // devices, engines, snapshots, Windows sockets sessions. Empty when nothing leaked.
  std::vector<std::string> Leftovers() const;
};

}  // namespace quorvane::testing
