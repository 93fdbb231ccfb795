// The game route mode's Linux back end driven by the real SmartSplit: the group, the policy rule
// and its table, the nftables table; processes named as a rule moved in and back out; nothing
// left after stop, after a failed start, or from a killed predecessor. The whole program runs in
// a network namespace of its own (it needs root; without it every test skips). The tunnel is a
// veth interface under the adapter's name.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/smart_split.h"
#include "fake_platform.h"
#include "linux/seam/cgroup2.h"
#include "linux/seam/linux_platform.h"
#include "linux/seam/linux_split_device.h"
#include "linux/seam/socket_capture.h"
#include "linux/seam/socket_flows.h"
#include "linux/seam/split_origins.h"
#include "own_network_namespace.h"

namespace quorvane::testing {
namespace {

std::string g_skip_reason;  // set by main when the namespace cannot be had

std::string Shell(const std::string& command) {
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

std::string CgroupOf(pid_t pid) {
  return linux_seam::cgroup2::CgroupOf(pid).value_or("(gone)");
}

template <typename Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A copy of a program under the given name (by default sleep, for a minute), killed at the end.
// Its standard output is readable through ReadLine.
class NamedProcess {
 public:
  NamedProcess(const std::filesystem::path& directory, const std::string& name,
               const std::string& source = "/bin/sleep",
               std::vector<std::string> arguments = {"60"}, std::string started_as = "") {
    const std::filesystem::path program = directory / name;
    std::filesystem::copy_file(source, program, std::filesystem::copy_options::overwrite_existing);
    int output[2];
    if (pipe(output) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(output[1], STDOUT_FILENO);
      if (started_as.empty()) started_as = name;
      std::vector<char*> argv = {started_as.data()};
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(output[1]);
    output_ = fdopen(output[0], "r");
  }
  ~NamedProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ != nullptr) std::fclose(output_);
  }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;
  pid_t pid() const { return pid_; }
  std::string ReadLine() {
    char line[256] = {};
    if (output_ == nullptr || std::fgets(line, sizeof line, output_) == nullptr) return "";
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* output_ = nullptr;
};

class LinuxSplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
    Shell("ip link add VELMORANTE type veth peer name q-split-peer && ip link set VELMORANTE up");
    directory_ = std::filesystem::temp_directory_path() /
                 ("quorvane-split-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory_);
    linux_seam::cgroup2::Hierarchy hierarchy;
    ASSERT_EQ(linux_seam::cgroup2::OpenHierarchy(hierarchy, "/run/quorvane-cgroup2-split-test"), 0);
    hierarchy_root_ = hierarchy.root;  // found here, so releasing it changes nothing
    group_ = hierarchy_root_ + "/" + linux_seam::LinuxSplitDevice::GroupName();
  }
  void TearDown() override {
    if (!g_skip_reason.empty()) return;
    Shell("ip link del VELMORANTE");
    std::filesystem::remove_all(directory_);
  }

  // What is left of the mode, empty when nothing is.
  std::string Leftovers() {
    std::string left;
    if (Has(Shell("nft list tables"), "quorvane_split")) left += "nftables table; ";
    if (Has(Shell("ip -4 rule show"), "0x5156")) left += "policy rule; ";
    if (Has(Shell("ip -4 route show table 20822"), "default")) left += "routing table; ";
    if (std::filesystem::exists(group_)) left += "group; ";
    return left;
  }

  std::filesystem::path directory_;
  std::string hierarchy_root_;
  std::string group_;
  std::unique_ptr<platform::Platform> platform_ = linux_seam::MakeLinuxPlatform();
};

TEST_F(LinuxSplitTest, GameProcessesAreMovedInAndEverythingIsRemovedAtStop) {
  NamedProcess game(directory_, "GAME.exe");
  NamedProcess other(directory_, "other.exe");
  ASSERT_TRUE(WaitFor([&] {
    return std::filesystem::read_symlink("/proc/" + std::to_string(game.pid()) + "/exe")
               .filename() == "GAME.exe";
  }));
  const std::string game_origin = CgroupOf(game.pid());
  core::SmartSplit split(*platform_, std::chrono::milliseconds(5));
  const std::vector<std::string> rules = {"", "Game.EXE"};
  std::string error;
  ASSERT_TRUE(split.Start(1, rules, kAdministratorCaller, error)) << error;

  EXPECT_TRUE(WaitFor([&] { return Has(CgroupOf(game.pid()), "quorvane-split"); }));
  EXPECT_EQ(CgroupOf(other.pid()), game_origin);
  const std::string table = Shell("nft list table ip quorvane_split");
  EXPECT_TRUE(Has(table, "socket cgroupv2 level 1")) << table;
  EXPECT_TRUE(Has(table, "masquerade")) << table;
  EXPECT_TRUE(Has(table, "ct zone set 20822")) << table;
  EXPECT_TRUE(Has(Shell("ip -4 rule show"), "fwmark 0x5156 lookup 20822"));
  const std::string routes = Shell("ip -4 route show table 20822");
  EXPECT_TRUE(Has(routes, "default dev VELMORANTE")) << routes;
  // Behind the tunnel's route, one that holds the game's traffic while the tunnel is away.
  EXPECT_TRUE(Has(routes, "blackhole default") && Has(routes, "metric 4294967295")) << routes;
  // The policy route carries the game's flows: no destination is ever asked for.
  EXPECT_TRUE(Shell("ip -4 route show table main dev VELMORANTE").empty());

  split.Stop();
  EXPECT_EQ(CgroupOf(game.pid()), game_origin);
  EXPECT_EQ(Leftovers(), "");
}

TEST_F(LinuxSplitTest, AFailedStartLeavesNothing) {
  core::SmartSplit split(*platform_);
  std::string error;
  const std::vector<std::string> unusable = {"", "\xff"};
  EXPECT_FALSE(split.Start(1, unusable, kAdministratorCaller, error));
  EXPECT_EQ(error, "smart_split_process_rules_empty");
  EXPECT_EQ(Leftovers(), "");

  // Without the tunnel the device cannot route anything.
  Shell("ip link del VELMORANTE");
  const std::vector<std::string> rules = {"game.exe"};
  EXPECT_FALSE(split.Start(1, rules, kAdministratorCaller, error));
  EXPECT_EQ(error, "smart_split_driver_unavailable_1168");
  EXPECT_EQ(Leftovers(), "");
}

TEST_F(LinuxSplitTest, AStartClearsWhatAKilledPredecessorLeft) {
  // A predecessor killed while a game ran: its group with the game in it, its rule and route.
  NamedProcess game(directory_, "game.exe");
  ASSERT_TRUE(std::filesystem::create_directory(group_));
  ASSERT_TRUE(std::ofstream(group_ + "/cgroup.procs") << game.pid());
  Shell("ip rule add fwmark 0x5156 lookup 20822 pref 20822");
  Shell("ip route add default dev VELMORANTE table 20822");

  core::SmartSplit split(*platform_, std::chrono::milliseconds(5));
  const std::vector<std::string> rules = {"game.exe"};
  std::string error;
  ASSERT_TRUE(split.Start(1, rules, kAdministratorCaller, error)) << error;
  EXPECT_EQ(Shell("ip -4 rule show | grep -c 0x5156"), "1\n");
  EXPECT_TRUE(WaitFor([&] { return Has(CgroupOf(game.pid()), "quorvane-split"); }));
  split.Stop();
  EXPECT_FALSE(Has(CgroupOf(game.pid()), "quorvane-split"));
  EXPECT_EQ(Leftovers(), "");
}

// This program under another name, in one of the modes main knows (RunAsNamedProgram).
std::string Self() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

TEST_F(LinuxSplitTest, ASocketIsMarkedWhereAGameCreatesItByEveryNameTheGameHas) {
  // Where the kernel lets the hook read a process's names, a thread named otherwise is matched by
  // its process's names; elsewhere by its own.
  linux_seam::SocketCapture probe;
  ASSERT_EQ(probe.Open(hierarchy_root_, linux_seam::kSplitCandidateMark, 0), 0);
  const bool by_process = probe.by_process_names();
  probe.Close();

  // The watch loop's first pass comes before any of these processes: only the hook can see them.
  core::SmartSplit split(*platform_, std::chrono::hours(1));
  const std::vector<std::string> rules = {"Game.EXE", "AVeryLongGameName.exe"};
  std::string error;
  ASSERT_TRUE(split.Start(1, rules, kAdministratorCaller, error)) << error;
  const std::string candidate = std::to_string(linux_seam::kSplitCandidateMark);
  const std::string by_process_only = by_process ? candidate : "0";
  struct Case {
    const char* name;
    std::vector<std::string> mode;
    std::string mark;
    std::string started_as = "";
  };
  const Case cases[] = {
      {"GAME.exe", {"--socket-mark"}, candidate},
      {"game.exe", {"--socket-mark"}, candidate},
      {"game.exe", {"--socket-mark-from-named-thread"}, by_process_only},
      // the main thread renamed before the socket: the executable's name still says it
      {"game.exe", {"--socket-mark-renamed", "MainThread"}, by_process_only},
      // a compatibility layer's loader that names itself as the rule
      {"loader", {"--socket-mark-renamed", "Game.EXE"}, candidate},
      {"other.exe", {"--socket-mark"}, "0"},
      {"game.ex", {"--socket-mark"}, "0"},
      // longer than a command name holds: the executable's name says it whole
      {"AVeryLongGameName.exe", {"--socket-mark"}, by_process_only},
      // a loader named by the rule's first 15 bytes, started as the Windows program: on trial,
      // then confirmed by that name; its first socket keeps the mark and so does the next
      {"loader",
       {"--socket-mark-on-trial", "AVeryLongGameName.exe"},
       by_process ? candidate + " " + candidate + " " + candidate : "0 0 0",
       "C:\\Games\\AVeryLongGameName.exe"},
      // the same first 15 bytes and no other name of the rule: released, the mark taken back
      {"loader",
       {"--socket-mark-on-trial", "AVeryLongGameName.bat"},
       by_process ? candidate + " 0 0" : "0 0 0"},
  };
  for (const Case& c : cases) {
    NamedProcess process(directory_, c.name, Self(), c.mode, c.started_as);
    EXPECT_EQ(process.ReadLine(), c.mark) << c.name << " " << c.mode.front();
  }
  split.Stop();
  NamedProcess after_stop(directory_, "game.exe", Self(), {"--socket-mark"});
  EXPECT_EQ(after_stop.ReadLine(), "0");
}

TEST_F(LinuxSplitTest, AGameFoundRunningHasTheSocketsItHeldMarked) {
  NamedProcess game(directory_, "game.exe", Self(), {"--hold-socket", "40001"});
  NamedProcess other(directory_, "other.exe", Self(), {"--hold-socket", "40002"});
  ASSERT_EQ(game.ReadLine(), "ready");
  ASSERT_EQ(other.ReadLine(), "ready");
  core::SmartSplit split(*platform_, std::chrono::milliseconds(5));
  const std::vector<std::string> rules = {"game.exe"};
  std::string error;
  ASSERT_TRUE(split.Start(1, rules, kAdministratorCaller, error)) << error;
  ASSERT_TRUE(WaitFor([&] { return Has(CgroupOf(game.pid()), "quorvane-split"); }));

  std::vector<linux_seam::SocketFlow> carried;
  ASSERT_EQ(linux_seam::ListCarriedSockets(linux_seam::kSplitCandidateMark, 0, carried), 0);
  std::vector<uint16_t> ports;
  for (const linux_seam::SocketFlow& flow : carried) ports.push_back(flow.local_port);
  EXPECT_EQ(ports, std::vector<uint16_t>{40001});
  EXPECT_EQ(carried.at(0).protocol, IPPROTO_UDP);
}

// A listener on `address`:`port` that accepts, in a thread of its own, until the test ends.
class Listener {
 public:
  // Not inherited by the game, which would then hold it too.
  Listener(const char* address, uint16_t port)
      : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int reuse = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address, &local.sin_addr);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) listen(fd_, 4);
    thread_ = std::thread([this] {
      for (int accepted; (accepted = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        accepted_.push_back(accepted);
      }
    });
  }
  ~Listener() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    for (const int fd : accepted_) close(fd);
  }

 private:
  int fd_;
  std::vector<int> accepted_;
  std::thread thread_;
};

TEST_F(LinuxSplitTest, AGameFoundRunningHasItsPublicConnectionsResetAndItsOtherSocketsMarked) {
  Shell("ip addr add 203.0.113.5/32 dev lo");
  {
    Listener public_server("203.0.113.5", 7001);
    Listener private_server("127.0.0.1", 7002);
    NamedProcess game(directory_, "game.exe", Self(), {"--hold-connections", "7001", "7002"});
    ASSERT_EQ(game.ReadLine(), "ready");
    core::SmartSplit split(*platform_, std::chrono::milliseconds(5));
    const std::vector<std::string> rules = {"game.exe"};
    std::string error;
    ASSERT_TRUE(split.Start(1, rules, kAdministratorCaller, error)) << error;
    // A connection cannot change its path: it ends at once (ECONNABORTED), and the game makes
    // it again through the tunnel.
    EXPECT_EQ(game.ReadLine(), "ended " + std::to_string(ECONNABORTED));
    std::vector<linux_seam::SocketFlow> carried;
    ASSERT_EQ(linux_seam::ListCarriedSockets(linux_seam::kSplitCandidateMark, 0, carried), 0);
    std::vector<uint16_t> remote_ports;
    for (const linux_seam::SocketFlow& flow : carried) remote_ports.push_back(flow.remote_port);
    EXPECT_EQ(remote_ports, std::vector<uint16_t>{7002});  // the private one, marked and kept
    split.Stop();
  }
  Shell("ip addr del 203.0.113.5/32 dev lo");
}

TEST_F(LinuxSplitTest, AServiceStartReturnsAKilledPredecessorsProcessesWhereTheyCameFrom) {
  // A predecessor killed while two games ran, moved in from two nested cgroups, one of which had
  // a child born in the group since; its rule and route are still there.
  const std::string nested = "/quorvane-split-test-" + std::to_string(getpid());
  for (const char* leaf : {"", "/first", "/second"}) {
    std::filesystem::create_directory(hierarchy_root_ + nested + leaf);
  }
  ASSERT_TRUE(std::filesystem::create_directory(group_));
  NamedProcess first(directory_, "first.exe");
  ASSERT_TRUE(std::ofstream(group_ + "/cgroup.procs") << first.pid());
  NamedProcess second(directory_, "second.exe", "/bin/bash",
                      {"-c", "echo $$ >" + group_ + "/cgroup.procs; sleep 60 & echo $!; wait"});
  const pid_t child = std::stoi(second.ReadLine());
  {
    linux_seam::SplitOrigins origins(linux_seam::LinuxSplitDevice::StatePath());
    origins.Record(first.pid(), nested + "/first");
    origins.Record(second.pid(), nested + "/second");
  }
  ASSERT_TRUE(WaitFor([&] { return Has(CgroupOf(child), "quorvane-split"); }));
  Shell("ip rule add fwmark 0x5156 lookup 20822 pref 20822");
  Shell("ip route add default dev VELMORANTE table 20822");

  linux_seam::LinuxSplitDevice::ClearLeftovers();
  EXPECT_EQ(CgroupOf(first.pid()), nested + "/first");
  EXPECT_EQ(CgroupOf(second.pid()), nested + "/second");
  EXPECT_EQ(CgroupOf(child), nested + "/second");  // its parent's origin, not the first one's
  EXPECT_EQ(Leftovers(), "");
  EXPECT_FALSE(std::filesystem::exists(linux_seam::LinuxSplitDevice::StatePath()));

  for (const pid_t pid : {child, first.pid(), second.pid()}) kill(pid, SIGKILL);
  for (const char* leaf : {"/first", "/second", ""}) {
    const std::string path = hierarchy_root_ + nested + leaf;
    EXPECT_TRUE(WaitFor([&] { return rmdir(path.c_str()) == 0; })) << path;
  }
}
}  // namespace
}  // namespace quorvane::testing

// The modes this program runs in under another name (see Self):
//   --socket-mark: prints the mark a new UDP socket is given;
//   --socket-mark-from-named-thread: the same from a thread named otherwise;
//   --socket-mark-renamed NAME: the same after the main thread renamed itself NAME;
//   --socket-mark-on-trial NAME: renamed NAME, prints "FIRST LATER NEXT": a new socket's mark,
//     the same socket's half a second later, and then a new one's;
//   --hold-socket PORT: binds a UDP socket to PORT, says "ready", waits;
//   --hold-connections PUBLIC_PORT PRIVATE_PORT: connects to 203.0.113.5:PUBLIC_PORT and to
//     127.0.0.1:PRIVATE_PORT, says "ready", and says how the first ended ("ended ERRNO").
uint32_t SocketMark(int fd) {
  uint32_t mark = 0;
  socklen_t length = sizeof mark;
  getsockopt(fd, SOL_SOCKET, SO_MARK, &mark, &length);
  return mark;
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int Connect(const char* address, const char* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
  inet_pton(AF_INET, address, &server.sin_addr);
  return connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 ? fd : -1;
}

int RunAsNamedProgram(int argc, char** argv) {
  const std::string mode = argv[1];
  if (mode == "--socket-mark") {
    Say(std::to_string(SocketMark(socket(AF_INET, SOCK_DGRAM, 0))));
    return 0;
  }
  if (mode == "--socket-mark-from-named-thread") {
    std::thread worker([] {
      prctl(PR_SET_NAME, "net worker");
      Say(std::to_string(SocketMark(socket(AF_INET, SOCK_DGRAM, 0))));
    });
    worker.join();
    return 0;
  }
  if (argc == 3 && mode == "--socket-mark-renamed") {
    prctl(PR_SET_NAME, argv[2]);
    Say(std::to_string(SocketMark(socket(AF_INET, SOCK_DGRAM, 0))));
    return 0;
  }
  if (argc == 3 && mode == "--socket-mark-on-trial") {
    prctl(PR_SET_NAME, argv[2]);
    const int first = socket(AF_INET, SOCK_DGRAM, 0);
    const uint32_t at_first = SocketMark(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Say(std::to_string(at_first) + " " + std::to_string(SocketMark(first)) + " " +
        std::to_string(SocketMark(socket(AF_INET, SOCK_DGRAM, 0))));
    return 0;
  }
  if (argc == 4 && mode == "--hold-connections") {
    const int public_connection = Connect("203.0.113.5", argv[2]);
    const int private_connection = Connect("127.0.0.1", argv[3]);
    if (public_connection < 0 || private_connection < 0) return 1;
    Say("ready");
    char byte = 0;
    const ssize_t got = read(public_connection, &byte, 1);
    Say("ended " + std::to_string(got < 0 ? errno : 0));
    pause();
    return 0;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 1;
  Say("ready");
  pause();
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]).starts_with("--") &&
      (std::string(argv[1]).starts_with("--socket-mark") ||
       std::string(argv[1]).starts_with("--hold-"))) {
    return RunAsNamedProgram(argc, argv);
  }
  auto& skip = quorvane::testing::g_skip_reason;
  skip = quorvane::testing::EnterOwnNetworkNamespace();
  if (skip.empty() && std::system("nft list tables >/dev/null 2>&1") != 0)
    skip = "needs nft and nftables in the kernel";
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
