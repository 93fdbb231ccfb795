// The Linux seam bringing a real tunnel up and down with the same core: wireguard-go, rtnetlink
// routes and addresses, the endpoint host route, and the rollback. The whole program runs in a
// network namespace of its own (it needs root and /dev/net/tun; without them every test skips).
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/tunnel_session.h"
#include "fake_platform.h"
#include "linux/seam/component_launch.h"
#include "linux/seam/linux_platform.h"
#include "linux/seam/rtnetlink.h"
#include "linux/seam/wireguard_go.h"
#include "own_network_namespace.h"
#include "platform/win_error.h"
#include "test_documents.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

// Empty lets the tests run. Any text makes SetUp skip and TearDown do nothing, so no test then
// changes links or routes in a namespace the program shares with others.
std::string g_skip_reason;  // set by main when the namespace cannot be had

// Runs a shell command and returns its standard output.
std::string Shell(const std::string& command) {
  // The appended redirection puts a single command's error text into the result, so a comparison
  // with "" fails on an error message too. The exit status is dropped: a failed command shows only
  // in its text or in later checks.
  std::string out;
  if (std::FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

platform::SocketAddress Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  platform::SocketAddress address;
  address.family = platform::kAfInet;
  address.body[0] = a, address.body[1] = b, address.body[2] = c, address.body[3] = d;
  return address;
}

// An uplink with 192.0.2.1/24 and a default route via 192.0.2.254, as a physical network.
class LinuxTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
    // The first delete may fail when no q-up is left over, hence the semicolon; from there each
    // step needs the one before. Both ends are set up because a veth end has no carrier while its
    // peer is down.
    Shell(
        "ip link del q-up 2>/dev/null; ip link add q-up type veth peer name q-peer && ip link set "
        "q-up up && "
        "ip link set q-peer up && ip addr add 192.0.2.1/24 dev q-up && "
        "ip route add default via 192.0.2.254 dev q-up");
    uplink_index_ = if_nametoindex("q-up");
    ASSERT_NE(uplink_index_, 0u);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp skipped, so the reason is checked again. Deleting
    // q-up also removes q-peer and the routes through it.
    if (g_skip_reason.empty()) Shell("ip link del q-up");
  }

  uint32_t uplink_index_ = 0;
  std::unique_ptr<platform::Platform> platform_ = linux_seam::MakeLinuxPlatform();
};

TEST_F(LinuxTunnelTest, RoutesAndAddressesSpeakWindowsErrorNumbers) {
  linux_seam::rtnetlink::BestRoute best;
  ASSERT_EQ(linux_seam::rtnetlink::LookUpRoute(Ipv4(198, 51, 100, 7), best), 0u);
  EXPECT_EQ(best.interface_index, uplink_index_);
  EXPECT_EQ(best.next_hop, Ipv4(192, 0, 2, 254));

  platform::ForwardRow host;
  host.interface_luid = uplink_index_;
  host.destination_prefix.prefix = Ipv4(198, 51, 100, 7);
  host.destination_prefix.prefix_length = 32;
  host.next_hop = best.next_hop;
  // Each call comes twice: the second create meets the row of the first, and the second delete
  // finds it gone. A host route left in place would also still match the lookup at the end of the
  // test.
  EXPECT_EQ(platform_->ip_helper().CreateIpForwardEntry2(host), 0u);
  EXPECT_EQ(platform_->ip_helper().CreateIpForwardEntry2(host),
            platform::kErrorObjectAlreadyExists);
  EXPECT_EQ(platform_->ip_helper().DeleteIpForwardEntry2(host), 0u);
  EXPECT_EQ(platform_->ip_helper().DeleteIpForwardEntry2(host), platform::kErrorNotFound);

  platform::UnicastAddressRow address;
  address.address = Ipv4(192, 0, 2, 9);
  address.interface_luid = uplink_index_;
  address.on_link_prefix_length = 32;
  EXPECT_EQ(platform_->ip_helper().CreateUnicastIpAddressEntry(address), 0u);
  EXPECT_EQ(platform_->ip_helper().CreateUnicastIpAddressEntry(address),
            platform::kErrorObjectAlreadyExists);
  // With an address not added before, the refusal is about the length and not a duplicate: 33
  // exceeds the 32 bits of an IPv4 address.
  address.address = Ipv4(192, 0, 2, 10);
  address.on_link_prefix_length = 33;
  EXPECT_EQ(platform_->ip_helper().CreateUnicastIpAddressEntry(address),
            platform::kErrorInvalidParameter);

  Shell("ip route del default");
  EXPECT_EQ(linux_seam::rtnetlink::LookUpRoute(Ipv4(198, 51, 100, 7), best),
            platform::kErrorNetworkUnreachable);
}

TEST_F(LinuxTunnelTest, TheServicesRoutesCarryItsOwnProtocolAndReadBackAsManagementSet) {
  platform::ForwardRow host;
  host.interface_luid = uplink_index_;
  host.destination_prefix.prefix = Ipv4(198, 51, 100, 7);
  host.destination_prefix.prefix_length = 32;
  host.next_hop = Ipv4(192, 0, 2, 254);
  host.metric = 3571;
  host.protocol = platform::kMibIpProtoNetMgmt;
  ASSERT_EQ(platform_->ip_helper().CreateIpForwardEntry2(host), 0u);
  // The row's management protocol is kept in the kernel as protocol 81, and the table read below
  // has to turn it back into kMibIpProtoNetMgmt.
  EXPECT_TRUE(Has(Shell("ip route show 198.51.100.7/32"), "proto 81 metric 3571"));

  std::vector<platform::ForwardRow> rows;
  ASSERT_EQ(platform_->ip_helper().GetIpForwardTable2(platform::kAfInet, rows), 0u);
  int marked = 0;
  for (const platform::ForwardRow& row : rows) {
    if (row.destination_prefix.prefix_length == 32 &&
        row.destination_prefix.prefix == Ipv4(198, 51, 100, 7)) {
      ++marked;
      EXPECT_EQ(row.protocol, platform::kMibIpProtoNetMgmt);
      EXPECT_EQ(row.metric, 3571u);
      EXPECT_EQ(row.interface_luid, uplink_index_);
      EXPECT_EQ(row.next_hop, Ipv4(192, 0, 2, 254));
    } else {
      EXPECT_NE(row.protocol, platform::kMibIpProtoNetMgmt);  // the kernel's and "ip route"'s
    }
  }
  // The loop alone would pass if the route were missing from the table; the count proves that it
  // was listed, and listed once.
  EXPECT_EQ(marked, 1);
  // Deleting the row as read back removes exactly that route.
  EXPECT_EQ(platform_->ip_helper().DeleteIpForwardEntry2(host), 0u);
  EXPECT_EQ(Shell("ip route show 198.51.100.7/32"), "");
}

TEST_F(LinuxTunnelTest, TheAddressTableListsEachAddressWithItsOnLinkLength) {
  // nodad skips duplicate address detection, so the IPv6 address is not tentative when the table
  // is read right after.
  Shell("ip addr add 198.18.5.9/16 dev q-up && ip -6 addr add 2001:db8:7::9/64 dev q-up nodad");
  std::vector<platform::UnicastAddressRow> rows;
  ASSERT_EQ(platform_->ip_helper().GetUnicastIpAddressTable(platform::kAfUnspec, rows), 0u);
  auto listed = [&](const platform::SocketAddress& address, uint8_t length, uint32_t index) {
    return std::any_of(rows.begin(), rows.end(), [&](const platform::UnicastAddressRow& row) {
      return row.address == address && row.on_link_prefix_length == length &&
             row.interface_luid == index;
    });
  };
  EXPECT_TRUE(listed(Ipv4(192, 0, 2, 1), 24, uplink_index_));
  EXPECT_TRUE(listed(Ipv4(198, 18, 5, 9), 16, uplink_index_));
  EXPECT_TRUE(listed(Ipv4(127, 0, 0, 1), 8, if_nametoindex("lo")));
  platform::SocketAddress v6{};
  v6.family = platform::kAfInet6;
  const uint8_t v6_bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  std::copy(std::begin(v6_bytes), std::end(v6_bytes), v6.ipv6_address().begin());
  EXPECT_TRUE(listed(v6, 64, uplink_index_));

  std::vector<platform::UnicastAddressRow> v4_only;
  ASSERT_EQ(platform_->ip_helper().GetUnicastIpAddressTable(platform::kAfInet, v4_only), 0u);
  EXPECT_TRUE(std::all_of(v4_only.begin(), v4_only.end(),
                          [](const auto& row) { return row.address.family == platform::kAfInet; }));
  EXPECT_FALSE(v4_only.empty());
}

TEST_F(LinuxTunnelTest, ChangeNotificationsArriveUntilCancelled) {
  std::atomic<int> changes{0};
  platform::ChangeNotification handle = platform::ChangeNotification::kNull;
  ASSERT_EQ(platform_->ip_helper().NotifyRouteAndInterfaceChanges([&] { ++changes; }, handle), 0u);
  Shell("ip route add 198.51.100.0/24 via 192.0.2.254");
  // Waits at most 200 times 10 ms, so about 2 s, and ends at the first notice. One route change
  // may cause several, so the count is only compared with 0.
  for (int i = 0; i < 200 && changes == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GT(changes.load(), 0);
  platform_->ip_helper().CancelMibChangeNotify2(handle);
  // Taken after the cancel, so a notice delivered before it is already counted; the 100 ms below
  // give a late one time to show.
  const int seen = changes.load();
  Shell("ip route del 198.51.100.0/24");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(changes.load(), seen);
}

TEST_F(LinuxTunnelTest, ARunningTunnelReportsItsFigures) {
  core::TunnelSession session(*platform_);
  std::string error;
  ASSERT_TRUE(session.StartTunnel(Document().Set("endpoint", "192.0.2.77:51820").Text(),
                                  kAdministratorCaller, error))
      << error;
  protocol::StatsReading reading;
  ASSERT_TRUE(session.ReadStats(reading, error)) << error;
  ASSERT_TRUE(reading.accelerating);
  // Nobody answers at 192.0.2.77: handshake initiations leave, nothing comes back.
  EXPECT_EQ(reading.stats.handshake_age_ms, std::nullopt);
  EXPECT_EQ(reading.stats.rx_bytes, 0u);
  ASSERT_TRUE(session.StopTunnel(error));
  // Reading while idle is no error: the call succeeds and accelerating says that no tunnel runs.
  EXPECT_TRUE(session.ReadStats(reading, error));
  EXPECT_FALSE(reading.accelerating);
}

// Reads the bytes unformatted, so whitespace and the NUL characters between the entries of an
// environ file stay in the string. A file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The process serving a component's control socket.
pid_t ComponentProcess(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "/var/run/wireguard/%s.sock",
                name.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ucred peer{};
  socklen_t length = sizeof peer;
  // For a connected stream socket, SO_PEERCRED gives the credentials of the process that called
  // listen, so no message has to be sent. A failed connect or query yields 0, which callers must
  // rule out: kill with process 0 would signal the test's own process group.
  const bool got = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                   getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
  close(fd);
  return got ? peer.pid : 0;
}

TEST_F(LinuxTunnelTest, AComponentThatEndsByItselfIsReportedOneEndedOnPurposeIsNot) {
  const auto program = linux_seam::FindWireGuardGo("/nonexistent");
  ASSERT_TRUE(program);
  std::atomic<int> reports{0};
  {
    // The tunnel is destroyed at the end of this block, which is the ending on purpose. The
    // counter is declared outside because the callback holds a reference to it.
    std::unique_ptr<linux_seam::WireGuardGoTunnel> tunnel;
    ASSERT_EQ(linux_seam::WireGuardGoTunnel::Start(*program, "q-watch", tunnel), 0u);
    ASSERT_EQ(tunnel->WatchExit([&] { ++reports; }), 0u);
    const pid_t process = ComponentProcess("q-watch");
    ASSERT_GT(process, 0);
    // Every thread the Go runtime made has the component's class, inherited from the first.
    std::size_t threads = 0;
    // The task directory has one entry per thread, named by thread id, and on Linux the scheduler
    // calls take such an id and report on that thread alone.
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task")) {
      const pid_t thread = std::stoi(task.path().filename().string());
      sched_param parameter{};
      // Equality also excludes SCHED_RESET_ON_FORK, which the call would add to the policy and
      // which would keep new threads from inheriting the class.
      EXPECT_EQ(sched_getscheduler(thread), SCHED_RR) << "thread " << thread;
      EXPECT_EQ(sched_getparam(thread, &parameter), 0);
      EXPECT_EQ(parameter.sched_priority, linux_seam::kComponentRealtimePriority);
      ++threads;
    }
    EXPECT_GT(threads, 1u);
    // Entries in environ end with NUL. Including it in the search makes the value match whole:
    // without it, a value of 2 would also be found in GOMAXPROCS=20.
    EXPECT_NE(ReadText("/proc/" + std::to_string(process) + "/environ")
                  .find("GOMAXPROCS=" + std::to_string(linux_seam::kComponentGoMaxProcs) + '\0'),
              std::string::npos);
    // With a null new limit prlimit only reads. RLIMIT_RTTIME is the processor time in
    // microseconds that a realtime thread may use without a blocking call.
    rlimit runtime{};
    ASSERT_EQ(prlimit(process, RLIMIT_RTTIME, nullptr, &runtime), 0);
    EXPECT_EQ(runtime.rlim_cur, static_cast<rlim_t>(linux_seam::kComponentRealtimeBudgetUs));
    EXPECT_EQ(runtime.rlim_max, static_cast<rlim_t>(linux_seam::kComponentRealtimeBudgetUs));
  }
  EXPECT_EQ(reports.load(), 0);  // ended on purpose

  std::unique_ptr<linux_seam::WireGuardGoTunnel> tunnel;
  ASSERT_EQ(linux_seam::WireGuardGoTunnel::Start(*program, "q-watch", tunnel), 0u);
  ASSERT_EQ(tunnel->WatchExit([&] { ++reports; }), 0u);
  const pid_t process = ComponentProcess("q-watch");
  ASSERT_GT(process, 0);
  ASSERT_EQ(kill(process, SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (reports.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(reports.load(), 1);
  // Destroying the tunnel after its process has died must not add a second report, and must leave
  // no interface behind.
  tunnel.reset();
  EXPECT_EQ(reports.load(), 1);
  EXPECT_EQ(if_nametoindex("q-watch"), 0u);
}

TEST_F(LinuxTunnelTest, ASocketServedFromAnotherNamespaceIsRefusedAndLeftAlone) {
  // A listening socket where this namespace's component would serve its own: as if a service in
  // another namespace ran its tunnel under the same name.
  const std::string path = "/var/run/wireguard/VELMORANTE.sock";
  Shell("mkdir -p /var/run/wireguard");
  // A Unix socket bound to a path belongs to the file system, not to a network namespace, so
  // services in two namespaces that share /var/run meet at this path.
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << "a component serves VELMORANTE on this machine already";
  ASSERT_EQ(listen(listener, 4), 0);

  core::TunnelSession session(*platform_);
  std::string error;
  EXPECT_FALSE(session.StartTunnel(Document().Set("endpoint", "192.0.2.77:51820").Text(),
                                   kAdministratorCaller, error));
  EXPECT_EQ(error, "create_adapter_failed_183");
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << "the other component's socket was removed";
  EXPECT_EQ(if_nametoindex("VELMORANTE"), 0u);
  // Closing leaves the socket file in place. Without the unlink a later bind to this path would
  // fail, and FailedStartsLeaveNothingBehind would find the file.
  close(listener);
  unlink(path.c_str());
}

TEST_F(LinuxTunnelTest, StartBringsTheTunnelUpAndStopTakesItAllDown) {
  core::TunnelSession session(*platform_);
  std::string error;
  const std::string document = Document()
                                   .Set("endpoint", "192.0.2.77:51820")
                                   .SetArray("allowed_ips", {"0.0.0.0/0", "10.99.0.0/16"})
                                   .Text();
  ASSERT_TRUE(session.StartTunnel(document, kAdministratorCaller, error)) << error;

  const std::string link = Shell("ip -o link show VELMORANTE");
  EXPECT_TRUE(Has(link, "UP")) << link;
  EXPECT_TRUE(Has(Shell("ip -o -4 addr show dev VELMORANTE"), "10.8.0.2/32"));
  const std::string dump = Shell("wg show VELMORANTE dump");
  // Peer line: public key, preshared key, endpoint, allowed IPs, handshake, rx, tx, keepalive.
  EXPECT_TRUE(Has(dump,
                  "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=\t(none)\t192.0.2.77:51820\t"
                  "0.0.0.0/0,10.99.0.0/16,10.240.0.1/32\t"))
      << dump;
  EXPECT_TRUE(dump.ends_with("\t25\n")) << dump;
  // Everything goes into the tunnel but the tunnel's own packets, pinned to the uplink.
  EXPECT_TRUE(Has(Shell("ip route get 203.0.113.5"), "dev VELMORANTE"));
  EXPECT_TRUE(Has(Shell("ip route get 10.240.0.1"), "dev VELMORANTE"));
  EXPECT_TRUE(Has(Shell("ip route get 192.0.2.77"), "dev q-up"));
  EXPECT_TRUE(Has(Shell("ip route show 192.0.2.77/32"), "dev q-up"));

  // A second start is refused and changes nothing.
  EXPECT_FALSE(session.StartTunnel(document, kAdministratorCaller, error));
  EXPECT_EQ(error, "tunnel_already_running");
  EXPECT_TRUE(Has(Shell("ip -o link show VELMORANTE"), "VELMORANTE"));

  ASSERT_TRUE(session.StopTunnel(error)) << error;
  EXPECT_EQ(if_nametoindex("VELMORANTE"), 0u);
  // The endpoint's host route lay on q-up, so it does not vanish with the tunnel's interface; an
  // empty answer shows that the stop deleted it.
  EXPECT_EQ(Shell("ip route show 192.0.2.77/32"), "");
  EXPECT_TRUE(Has(Shell("ip route show default"), "via 192.0.2.254 dev q-up"));
  EXPECT_TRUE(session.StopTunnel(error));  // stop while idle
}

TEST_F(LinuxTunnelTest, FailedStartsLeaveNothingBehind) {
  struct Case {
    std::string document;
    std::string error;
  };
  // The cases fail at different checks: the first endpoint has no port, the second document has a
  // port but a prefix length that is no number, and the third gets past both and fails on its
  // process rules.
  const Case cases[] = {
      {Document().Set("endpoint", "192.0.2.77").Text(), "invalid_endpoint"},
      {Document().Set("endpoint", "192.0.2.77:51820").Set("assigned_ip", "10.8.0.2/x").Text(),
       "invalid_assigned_address"},
      // The game route mode fails after the adapter was up, and rolls back completely.
      {Document().Set("endpoint", "192.0.2.77:51820").ProcessBeta({"", ""}).Text(),
       "smart_split_process_rules_empty"},
  };
  for (const Case& c : cases) {
    core::TunnelSession session(*platform_);
    std::string error;
    EXPECT_FALSE(session.StartTunnel(c.document, kAdministratorCaller, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(if_nametoindex("VELMORANTE"), 0u) << c.error;
    EXPECT_EQ(Shell("ip route show 192.0.2.77/32"), "") << c.error;
    struct stat info {};
    EXPECT_NE(stat("/var/run/wireguard/VELMORANTE.sock", &info), 0) << c.error;
  }
}

}  // namespace
}  // namespace quorvane::testing

int main(int argc, char** argv) {
  auto& skip = quorvane::testing::g_skip_reason;
  // A network namespace is a property of the thread, and threads and child processes created later
  // inherit it. Entering it first therefore puts the tests, their shell commands and the
  // components into it.
  skip = quorvane::testing::EnterOwnNetworkNamespace();
  // Asked only when the namespace could be entered, so an earlier reason is not overwritten.
  if (skip.empty()) skip = quorvane::testing::RealTunnelUnavailable();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
