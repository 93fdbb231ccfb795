// The game route mode's Linux back end driven by the real SmartSplit: the group, the policy rule
// and its table, the nftables table; processes named as a rule moved in and back out; nothing
// left after stop, after a failed start, or from a killed predecessor. The whole program runs in
// a network namespace of its own (it needs root; without it every test skips). The tunnel is a
// veth interface under the adapter's name.
#include <sched.h>
#include <signal.h>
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

// A program of the given name that sleeps until it is killed.
class NamedProcess {
 public:
  NamedProcess(const std::filesystem::path& directory, const std::string& name) {
    const std::filesystem::path program = directory / name;
    std::filesystem::copy_file("/bin/sleep", program,
                               std::filesystem::copy_options::overwrite_existing);
    pid_ = fork();
    if (pid_ == 0) {
      execl(program.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~NamedProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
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
    ASSERT_EQ(linux_seam::cgroup2::OpenHierarchy(hierarchy), 0);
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
  EXPECT_TRUE(Has(Shell("ip -4 rule show"), "fwmark 0x5156 lookup 20822"));
  EXPECT_TRUE(Has(Shell("ip -4 route show table 20822"), "default dev VELMORANTE"));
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

}  // namespace
}  // namespace quorvane::testing

int main(int argc, char** argv) {
  // Before any thread exists: the namespace is the whole process's.
  if (geteuid() != 0) {
    quorvane::testing::g_skip_reason = "needs root";
  } else if (unshare(CLONE_NEWNET) != 0) {
    quorvane::testing::g_skip_reason = "cannot create a network namespace";
  } else if (std::system("nft list tables >/dev/null 2>&1") != 0) {
    quorvane::testing::g_skip_reason = "needs nft and nftables in the kernel";
  } else {
    std::system("ip link set lo up");
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
