// The tunnel component's launch: a stand-in program started through the service's own launch code,
// its attributes read back from /proc once it runs, as the kernel holds them for the component.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linux/seam/component_launch.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;
using linux_seam::ComponentScheduling;
using linux_seam::LaunchComponent;
using linux_seam::LaunchedComponent;

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A number from /proc/PID/sched ("policy", "prio"), or -1.
long SchedField(pid_t pid, const std::string& field) {
  std::istringstream lines(ReadWhole("/proc/" + std::to_string(pid) + "/sched"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(field + " ", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// The soft and hard values of one line of /proc/PID/limits, e.g. "Max realtime timeout".
std::string Limit(pid_t pid, const std::string& name) {
  std::istringstream lines(ReadWhole("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name, 0) != 0) continue;
    std::istringstream values(line.substr(name.size()));
    std::string soft, hard;
    values >> soft >> hard;
    return soft + " " + hard;
  }
  return "";
}

std::string StatusField(pid_t pid, const std::string& field) {
  std::istringstream lines(ReadWhole("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(field + ":", 0) == 0)
      return line.substr(line.find_first_not_of(" \t", field.size() + 1));
  }
  return "";
}

void EndChild(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

bool MayUseRealtime() {
  sched_param keep{};
  const int policy = sched_getscheduler(0);
  sched_getparam(0, &keep);
  sched_param realtime{};
  realtime.sched_priority = 1;
  if (sched_setscheduler(0, SCHED_RR, &realtime) != 0) return false;
  sched_setscheduler(0, policy, &keep);
  return true;
}

const std::string kRealtimeBudget = std::to_string(linux_seam::kComponentRealtimeBudgetUs);

TEST(ComponentLaunchTest, TheProgramRunsFromItsFirstInstructionWithTheComponentsSettings) {
  if (!MayUseRealtime()) GTEST_SKIP() << "needs CAP_SYS_NICE";
  LaunchedComponent launched;
  ASSERT_EQ(LaunchComponent({"/bin/sleep", "30"}, linux_seam::ComponentEnvironment(), launched), 0);
  ASSERT_GT(launched.pid, 0);
  EXPECT_EQ(launched.scheduling, ComponentScheduling::kRealtime);
  // The launch returns after the exec: what /proc shows is the program's own process.
  EXPECT_EQ(StatusField(launched.pid, "Name"), "sleep");
  EXPECT_EQ(SchedField(launched.pid, "policy"), SCHED_RR);
  EXPECT_EQ(SchedField(launched.pid, "prio"), 99 - linux_seam::kComponentRealtimePriority);
  EXPECT_EQ(Limit(launched.pid, "Max realtime timeout"), kRealtimeBudget + " " + kRealtimeBudget);
  std::istringstream environ_text(ReadWhole("/proc/" + std::to_string(launched.pid) + "/environ"));
  std::vector<std::string> environment;
  for (std::string variable; std::getline(environ_text, variable, '\0');) {
    environment.push_back(variable);
  }
  EXPECT_EQ(environment, linux_seam::ComponentEnvironment());
  EXPECT_NE(std::find(environment.begin(), environment.end(),
                      "GOMAXPROCS=" + std::to_string(linux_seam::kComponentGoMaxProcs)),
            environment.end());
  // Not confined: it may use every CPU the service may.
  EXPECT_EQ(StatusField(launched.pid, "Cpus_allowed_list"),
            StatusField(getpid(), "Cpus_allowed_list"));
  EndChild(launched.pid);
}

TEST(ComponentLaunchTest, AComponentThatSpinsIsKilledByItsRealtimeBound) {
  if (!MayUseRealtime()) GTEST_SKIP() << "needs CAP_SYS_NICE";
  LaunchedComponent launched;
  ASSERT_EQ(LaunchComponent({"/bin/sh", "-c", "while :; do :; done"}, {}, launched), 0);
  ASSERT_EQ(launched.scheduling, ComponentScheduling::kRealtime);
  // Well past the bound; without it the loop would spin until the deadline.
  int status = 0;
  pid_t ended = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       ended == 0 && std::chrono::steady_clock::now() < deadline;) {
    ended = waitpid(launched.pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(10ms);
  }
  if (ended == 0) EndChild(launched.pid);
  ASSERT_EQ(ended, launched.pid) << "the spinning component was not stopped";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(ComponentLaunchTest, AProgramThatCannotBeExecutedLeavesNoChild) {
  LaunchedComponent launched;
  EXPECT_EQ(LaunchComponent({"/nonexistent/wireguard-go"}, {}, launched), ENOENT);
  EXPECT_EQ(launched.pid, -1);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Where the real-time class is refused: each case runs in a child of the test that gives up what
// the case takes away, for good.
struct Refused {
  const char* what;
  bool filter_class;  // sched_setscheduler answers EPERM, as to a process without the privilege
  bool drop_nice;     // no CAP_SYS_NICE, RLIMIT_RTPRIO and RLIMIT_NICE at 0: nothing may be raised
  ComponentScheduling expected;
  long prio;  // 120 + nice
};

void FilterClassChanges() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sched_setscheduler, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    _exit(90);
  }
}

void DropNicePrivilege() {
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_RTPRIO, &none) != 0 || setrlimit(RLIMIT_NICE, &none) != 0) _exit(91);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  syscall(SYS_capget, &header, data);
  const uint32_t bit = 1u << (CAP_SYS_NICE % 32);
  data[CAP_SYS_NICE / 32].effective &= ~bit;
  data[CAP_SYS_NICE / 32].permitted &= ~bit;
  data[CAP_SYS_NICE / 32].inheritable &= ~bit;
  if (syscall(SYS_capset, &header, data) != 0) _exit(92);
}

TEST(ComponentLaunchTest, WhereTheClassIsRefusedTheComponentFallsBackAndItIsSaidOnce) {
  if (!MayUseRealtime()) GTEST_SKIP() << "needs CAP_SYS_NICE to give it up";
  const Refused cases[] = {
      {"the class refused, nice allowed", true, false, ComponentScheduling::kFallbackNice,
       120 + linux_seam::kComponentFallbackNice},
      {"neither allowed", false, true, ComponentScheduling::kInherited, 120},
  };
  for (const Refused& refused : cases) {
    SCOPED_TRACE(refused.what);
    int reports[2], notes[2];
    ASSERT_EQ(pipe(reports), 0);
    ASSERT_EQ(pipe(notes), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child's standard error goes to one pipe, where the note is counted; each of its two
      // launches reports "SCHEDULING POLICY PRIO BOUND" on the other.
      dup2(notes[1], STDERR_FILENO);
      if (setpriority(PRIO_PROCESS, 0, 0) != 0) _exit(93);
      if (refused.filter_class) FilterClassChanges();
      if (refused.drop_nice) DropNicePrivilege();
      for (int i = 0; i < 2; ++i) {
        LaunchedComponent launched;
        if (LaunchComponent({"/bin/sleep", "30"}, {}, launched) != 0) _exit(92);
        dprintf(reports[1], "%d %ld %ld %s\n", static_cast<int>(launched.scheduling),
                SchedField(launched.pid, "policy"), SchedField(launched.pid, "prio"),
                Limit(launched.pid, "Max realtime timeout").c_str());
        EndChild(launched.pid);
      }
      _exit(0);
    }
    close(reports[1]);
    close(notes[1]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto drain = [](int fd) {
      std::string text;
      char buffer[512];
      for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
      }
      close(fd);
      return text;
    };
    const std::string reported = drain(reports[0]);
    const std::string noted = drain(notes[0]);
    const std::string expected = std::to_string(static_cast<int>(refused.expected)) + " " +
                                 std::to_string(SCHED_OTHER) + " " + std::to_string(refused.prio) +
                                 " " + kRealtimeBudget + " " + kRealtimeBudget + "\n";
    EXPECT_EQ(reported, expected + expected);  // the same at a second launch, as at a restart
    const std::string note = "the tunnel component cannot have the real-time class";
    const auto first = noted.find(note);
    ASSERT_NE(first, std::string::npos) << noted;
    EXPECT_EQ(noted.find(note, first + 1), std::string::npos) << "noted more than once: " << noted;
  }
}

}  // namespace
}  // namespace quorvane::testing
