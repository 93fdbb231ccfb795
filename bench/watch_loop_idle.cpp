// What the split-tunnel watch loop costs while it waits for a game: SmartSplit runs its real
// loop on the 25 ms period over real /proc snapshots of this machine, with 16 rules that match
// nothing here and a driver with nothing queued. Prints the process CPU time (getrusage) over
// the wall time of the run, and beside it the same measure for a thread that only waits out the
// same period (what the pauses alone cost on this machine). With PROCESSES, idle child processes
// are started first until the machine runs that many (they end with the benchmark). SOURCE is
// where the process list's events come from, as the service chooses them ("any": the proc
// connector in the initial network namespace, the eBPF program elsewhere), or one forced
// ("program", or "scan": none); the line says which was used.
//
// Usage: watch_loop_idle [SECONDS [PROCESSES [any|program|scan]]]   (default 10 s, the machine as
// it is, any)
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/smart_split.h"
#include "linux/seam/linux_process_snapshot.h"
#include "linux/seam/process_owner.h"
#include "watch_loop_platform.h"

namespace {

using namespace quorvane;

// The real snapshot, counting passes and the processes each one saw.
class CountingSnapshot final : public platform::ProcessSnapshot {
 public:
  explicit CountingSnapshot(platform::ProcessSnapshot& real) : real_(real) {}

  uint64_t snapshots() const { return snapshots_; }
  uint64_t walks() const { return walks_; }  // snapshots whose list the pass went through

  platform::SnapshotHandle CreateToolhelp32Snapshot(uint32_t flags, uint32_t process_id) override {
    ++snapshots_;
    return real_.CreateToolhelp32Snapshot(flags, process_id);
  }
  bool Process32FirstW(platform::SnapshotHandle snapshot, platform::ProcessEntry& entry) override {
    ++walks_;
    return real_.Process32FirstW(snapshot, entry);
  }
  bool Process32NextW(platform::SnapshotHandle snapshot, platform::ProcessEntry& entry) override {
    return real_.Process32NextW(snapshot, entry);
  }
  bool CloseHandle(platform::SnapshotHandle snapshot) override {
    return real_.CloseHandle(snapshot);
  }
  std::optional<uint64_t> ListVersion(platform::SnapshotHandle snapshot) override {
    return real_.ListVersion(snapshot);
  }
  uint32_t QueryProcessOwner(uint32_t process_id, platform::ProcessOwner& owner) override {
    return real_.QueryProcessOwner(process_id, owner);
  }

 private:
  platform::ProcessSnapshot& real_;
  // Touched only by the watch thread until it is joined.
  uint64_t snapshots_ = 0;
  uint64_t walks_ = 0;
};

std::size_t RunningProcesses() {
  std::size_t count = 0;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* item = readdir(proc))
      count += item->d_name[0] >= '1' && item->d_name[0] <= '9';
    closedir(proc);
  }
  return count;
}

// Idle children until the machine runs `target` processes; they end when the benchmark does.
std::vector<pid_t> FillUpTo(std::size_t target) {
  std::vector<pid_t> children;
  for (std::size_t running = RunningProcesses(); running < target; ++running) {
    const pid_t child = fork();
    if (child < 0) break;
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) pause();
    }
    children.push_back(child);
  }
  return children;
}

void EndAll(const std::vector<pid_t>& children) {
  for (const pid_t child : children) kill(child, SIGKILL);
  for (const pid_t child : children) waitpid(child, nullptr, 0);
}

// A thread that only pauses for the watch period, the way the watch loop does, for `seconds`.
void WaitOutPeriods(double seconds) {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread waiting([&] {
    std::unique_lock lock(mutex);
    while (!stop) {
      wake.wait_until(lock, std::chrono::steady_clock::now() + core::kWatchPeriod,
                      [&] { return stop; });
    }
  });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  wake.notify_all();
  waiting.join();
}

std::chrono::duration<double> CpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& value) { return value.tv_sec + value.tv_usec / 1e6; };
  return std::chrono::duration<double>(seconds(usage.ru_utime) + seconds(usage.ru_stime));
}

}  // namespace

int main(int argc, char** argv) {
  using Events = linux_seam::LinuxProcessSnapshot::Events;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const long processes = argc > 2 ? std::atol(argv[2]) : 0;
  const std::string source = argc > 3 ? argv[3] : "any";
  const Events events = source == "program" ? Events::kProgram
                        : source == "scan"  ? Events::kNone
                                            : Events::kAny;
  if (argc > 4 || !(seconds > 0) || processes < 0 ||
      (source != "any" && source != "program" && source != "scan")) {
    std::fprintf(stderr, "usage: watch_loop_idle [SECONDS [PROCESSES [any|program|scan]]]\n");
    return 2;
  }
  const std::vector<pid_t> children = FillUpTo(static_cast<std::size_t>(processes));

  linux_seam::LinuxProcessSnapshot proc(events);
  CountingSnapshot snapshot(proc);
  bench::IdleSplitDevice device;
  bench::WatchLoopPlatform platform(snapshot, device);
  core::SmartSplit split(platform);  // the service's own period
  const std::vector<std::string> rules = bench::GameProcessRules();

  const auto start_cpu_before = CpuTime();
  std::string error;
  // This user's start, as the client's: matching processes are asked for their owner.
  const platform::CallerIdentity caller{linux_seam::UserOwner(getuid()), false};
  if (!split.Start(0x1122334455667788, rules, caller, error)) {
    std::fprintf(stderr, "SmartSplit::Start failed: %s\n", error.c_str());
    EndAll(children);
    return 1;
  }
  // The first second learns every process (and loads the events' program): a start's cost, not
  // the idle one, said apart.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto cpu_before = CpuTime();
  const auto wall_before = std::chrono::steady_clock::now();
  const std::chrono::duration<double> start_cpu = cpu_before - start_cpu_before;
  const uint64_t passes_before = snapshot.snapshots();
  const uint64_t walks_before = snapshot.walks();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const uint64_t lists_sent = device.process_lists_sent();  // Stop adds the clearing one
  split.Stop();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
  const std::chrono::duration<double> cpu = CpuTime() - cpu_before;

  const auto floor_cpu_before = CpuTime();
  const auto floor_wall_before = std::chrono::steady_clock::now();
  WaitOutPeriods(seconds);
  const std::chrono::duration<double> floor_wall =
      std::chrono::steady_clock::now() - floor_wall_before;
  const std::chrono::duration<double> floor_cpu = CpuTime() - floor_cpu_before;
  const std::size_t running = RunningProcesses();
  EndAll(children);

  const uint64_t passes = snapshot.snapshots() - passes_before;
  const uint64_t walks = snapshot.walks() - walks_before;
  const double ratio = cpu / wall;
  const char* used = "scanning /proc";
  if (proc.source() == linux_seam::LinuxProcessSnapshot::Source::kProcConnector) {
    used = "proc connector";
  } else if (proc.source() == linux_seam::LinuxProcessSnapshot::Source::kProgram) {
    used = "eBPF process events";
  }
  std::printf(
      "watch loop idle: cpu %.1f ms over wall %.1f ms, %.3f %% of one core, ratio %.6f, "
      "%llu passes, %zu processes, %llu walks of the list, %llu process lists sent, %s; the "
      "first second %.1f ms\n",
      cpu.count() * 1e3, wall.count() * 1e3, ratio * 100, ratio,
      static_cast<unsigned long long>(passes), running, static_cast<unsigned long long>(walks),
      static_cast<unsigned long long>(lists_sent), used, start_cpu.count() * 1e3);
  std::printf("pauses alone: cpu %.1f ms over wall %.1f ms, %.3f %% of one core\n",
              floor_cpu.count() * 1e3, floor_wall.count() * 1e3, floor_cpu / floor_wall * 100);
  return 0;
}
