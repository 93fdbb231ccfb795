/*
 * Starts the tunnel component with fork and execve and tells the caller whether the exec worked.
 * The child sets its death signal, streams, signal mask and scheduling, and sends ChildReport
 * messages through a pipe. The parent reads them until end of file, then either hands out the pid
 * or kills and reaps the child. The argument and environment arrays are built before the fork and
 * only read after it.
 */
#include "component_launch.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvane::linux_seam {
namespace {

// What the child reports through its close-on-exec pipe: the scheduling it got, then, only if the
// exec failed, that failure. The pipe's end of file says the exec happened.
struct ChildReport {
  enum Kind : int { kScheduling, kExecFailed } kind;
  int value;  // the ComponentScheduling, or the exec's errno
  int error;  // with kScheduling: why the real-time class was refused
};

// A report is far smaller than PIPE_BUF, so the pipe takes it whole or not at all.
void Report(int fd, ChildReport report) {
  ssize_t written;
  do {
    written = write(fd, &report, sizeof report);
  } while (written < 0 && errno == EINTR);
}

// In the child, after fork: system calls only. The bound first, so the class is never had without
// it; a bound already tighter is kept.
ComponentScheduling ApplyScheduling(int& realtime_error) {
  rlimit runtime{};
  if (getrlimit(RLIMIT_RTTIME, &runtime) != 0) {
    realtime_error = errno;
  } else {
    // With an unlimited hard limit this gives 200000; with a hard limit of 100000 it stays 100000,
    // as raising it would need privilege.
    const rlim_t budget = std::min<rlim_t>(kComponentRealtimeBudgetUs, runtime.rlim_max);
    runtime.rlim_cur = budget;
    runtime.rlim_max = budget;
    sched_param realtime{};
    realtime.sched_priority = kComponentRealtimePriority;
    // The class is not requested if the bound fails, and errno belongs to whichever call failed.
    // If only the class is refused, the bound stays set.
    if (setrlimit(RLIMIT_RTTIME, &runtime) != 0 ||
        sched_setscheduler(0, SCHED_RR, &realtime) != 0) {
      realtime_error = errno;
    } else {
      return ComponentScheduling::kRealtime;
    }
  }
  return setpriority(PRIO_PROCESS, 0, kComponentFallbackNice) == 0
             ? ComponentScheduling::kFallbackNice
             : ComponentScheduling::kInherited;
}

void NoteRefusedClassOnce(const LaunchedComponent& launched) {
  static std::atomic<bool> noted{false};
  // The class is tested first, so a successful launch does not use up the one note; the exchange
  // lets a single thread write it.
  if (launched.scheduling == ComponentScheduling::kRealtime || noted.exchange(true)) return;
  if (launched.scheduling == ComponentScheduling::kFallbackNice) {
    std::fprintf(stderr,
                 "service: the tunnel component cannot have the real-time class (%s); it runs at "
                 "nice %d\n",
                 std::strerror(launched.realtime_error), kComponentFallbackNice);
  } else {
    std::fprintf(stderr,
                 "service: the tunnel component cannot have the real-time class (%s); it runs at "
                 "the service's own priority\n",
                 std::strerror(launched.realtime_error));
  }
}

}  // namespace

std::vector<std::string> ComponentEnvironment() {
  return {"WG_PROCESS_FOREGROUND=1", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
          "GOMAXPROCS=" + std::to_string(kComponentGoMaxProcs)};
}

int LaunchComponent(const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment, LaunchedComponent& launched) {
  launched = {};
  if (argv.empty()) return EINVAL;
  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  std::vector<char*> arguments;
  // The pointers refer to the caller's strings, which outlive the exec; execve does not write to
  // them.
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  std::vector<char*> variables;
  for (const std::string& variable : environment) {
    variables.push_back(const_cast<char*>(variable.c_str()));
  }
  variables.push_back(nullptr);
  int report_pipe[2];
  if (pipe2(report_pipe, O_CLOEXEC) != 0) return errno;
  const pid_t parent = getpid();

  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report_pipe[0]);
    close(report_pipe[1]);
    return error;
  }
  if (child == 0) {
    close(report_pipe[0]);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl took effect would send no signal; the child then has another
    // parent and gives up.
    if (getppid() != parent) _exit(127);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);  // the component's log goes nowhere
      dup2(null_fd, STDERR_FILENO);
    }
    // The signal mask survives an exec, so one inherited from the launching thread would stay in
    // force in the component.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int realtime_error = 0;
    const ComponentScheduling scheduling = ApplyScheduling(realtime_error);
    Report(report_pipe[1],
           {ChildReport::kScheduling, static_cast<int>(scheduling), realtime_error});
    execve(arguments[0], arguments.data(), variables.data());
    Report(report_pipe[1], {ChildReport::kExecFailed, errno, 0});
    _exit(127);
  }

  // While the parent held this end open, the read below would never see end of file.
  close(report_pipe[1]);
  int exec_error = 0;
  bool reported = false;
  ChildReport report{};
  ssize_t got;
  // A good start reads one report, then 0; a failed exec reads the scheduling, then the exec's
  // errno, then 0.
  while ((got = read(report_pipe[0], &report, sizeof report)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof report)) {
      exec_error = got < 0 ? errno : EIO;
      break;
    }
    if (report.kind == ChildReport::kScheduling) {
      launched.scheduling = static_cast<ComponentScheduling>(report.value);
      launched.realtime_error = report.error;
      reported = true;
    } else {
      exec_error = report.value;
    }
  }
  close(report_pipe[0]);
  // This covers a child that left through the parent check above, for example.
  if (exec_error == 0 && !reported) exec_error = ECHILD;  // it ended before its settings
  if (exec_error != 0) {
    // The child may be blocked, running or already gone; killing and then waiting leaves no zombie
    // in each case.
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return exec_error;
  }
  // Set only on success, so after an error pid is still -1, though the scheduling may have been
  // filled in.
  launched.pid = child;
  NoteRefusedClassOnce(launched);
  return 0;
}

}  // namespace quorvane::linux_seam
