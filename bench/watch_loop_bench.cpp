// One pass of the split-tunnel watch loop over a snapshot of 1,000 processes with 16 rules,
// against the 25 ms polling period (the duty cycle of the watch thread).
//
// The controller runs its real loop, started through SmartSplit::Start with no pause between
// passes. A gate in the process snapshot holds the watch thread before each pass, so every
// benchmark iteration releases exactly one pass. The pass is timed on the watch thread, from
// the snapshot call that begins it to the driver's route-queue poll that follows the change
// check: that is FindGameProcesses plus the comparison with the list last sent. The snapshot
// never changes, so after the first pass nothing is sent; the hand-over between the threads
// is left out of the time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <semaphore>
#include <string>
#include <vector>

#include "core/smart_split.h"
#include "watch_loop_platform.h"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kProcesses = 1000;
constexpr uint64_t kAdapterLuid = 0x1122334455667788;

// What a desktop runs, with three processes of the game among them (in the case Windows gives).
std::vector<platform::ProcessEntry> DesktopProcesses() {
  static const char16_t* const kCommon[] = {
      u"svchost.exe",  u"RuntimeBroker.exe",  u"explorer.exe",      u"chrome.exe",   u"msedge.exe",
      u"conhost.exe",  u"dllhost.exe",        u"SearchHost.exe",    u"Teams.exe",    u"Discord.exe",
      u"steam.exe",    u"steamwebhelper.exe", u"OneDrive.exe",      u"csrss.exe",    u"lsass.exe",
      u"services.exe", u"winlogon.exe",       u"fontdrvhost.exe",   u"spoolsv.exe",  u"audiodg.exe",
      u"ctfmon.exe",   u"sihost.exe",         u"taskhostw.exe",     u"WmiPrvSE.exe", u"MsMpEng.exe",
      u"dwm.exe",      u"smartscreen.exe",    u"TextInputHost.exe",
  };
  constexpr std::size_t kCommonCount = sizeof(kCommon) / sizeof(kCommon[0]);
  std::vector<platform::ProcessEntry> processes;
  processes.reserve(kProcesses);
  for (std::size_t i = 0; i < kProcesses; ++i) {
    // As Linux lists them: the command name is the file name's first 15 bytes.
    const std::u16string name = kCommon[i % kCommonCount];
    processes.push_back({static_cast<uint32_t>(4 + 4 * i), name, name.substr(0, 15), name});
  }
  processes[310].exe_file = u"EmberfallClient.exe";
  processes[311].exe_file = u"emberfall-launcher.exe";
  processes[742].exe_file = u"TIDEBORNE_BE.exe";
  return processes;
}

// A fixed process list whose snapshot call waits at a gate until the benchmark lets a pass run.
class GatedSnapshot final : public platform::ProcessSnapshot {
 public:
  explicit GatedSnapshot(std::vector<platform::ProcessEntry> processes)
      : processes_(std::move(processes)) {}

  // Lets one pass run and waits until it reaches the driver's route queue; its duration.
  Clock::duration RunOnePass() {
    go_.release();
    done_.acquire();
    return ended_ - began_;
  }

  // On the watch thread, at the route-queue poll that ends a pass.
  void EndPass() {
    if (open_.load()) return;
    ended_ = Clock::now();
    done_.release();
  }

  // Lets every later pass run unheld, so that Stop can join the watch thread.
  void OpenGate() {
    open_.store(true);
    go_.release();
  }

  platform::SnapshotHandle CreateToolhelp32Snapshot(uint32_t, uint32_t) override {
    if (!open_.load()) go_.acquire();
    began_ = Clock::now();
    return static_cast<platform::SnapshotHandle>(1);
  }
  bool Process32FirstW(platform::SnapshotHandle, platform::ProcessEntry& entry) override {
    next_ = 0;
    return Next(entry);
  }
  bool Process32NextW(platform::SnapshotHandle, platform::ProcessEntry& entry) override {
    return Next(entry);
  }
  bool CloseHandle(platform::SnapshotHandle) override { return true; }
  // Every process is the benchmark's caller's.
  uint32_t QueryProcessOwner(uint32_t, platform::ProcessOwner& owner) override {
    owner = kCallerOwner;
    return 0;
  }
  static inline const platform::ProcessOwner kCallerOwner{1, "user"};

 private:
  bool Next(platform::ProcessEntry& entry) {
    if (next_ >= processes_.size()) return false;
    entry = processes_[next_++];
    return true;
  }

  const std::vector<platform::ProcessEntry> processes_;
  std::size_t next_ = 0;
  std::counting_semaphore<> go_{0};
  std::counting_semaphore<> done_{0};
  std::atomic<bool> open_{false};
  // Written on the watch thread before done_ is released, read after it is acquired.
  Clock::time_point began_;
  Clock::time_point ended_;
};

void BM_WatchLoopPass(benchmark::State& state) {
  GatedSnapshot snapshot(DesktopProcesses());
  bench::IdleSplitDevice device;
  device.on_route_poll = [&snapshot] { snapshot.EndPass(); };
  bench::WatchLoopPlatform platform(snapshot, device);
  core::SmartSplit split(platform, std::chrono::milliseconds(0));
  const std::vector<std::string> rules = bench::GameProcessRules();
  std::string error;
  // A user's start, as the client's: matching processes are asked for their owner.
  if (!split.Start(kAdapterLuid, rules, {GatedSnapshot::kCallerOwner, false}, error)) {
    state.SkipWithError(("SmartSplit::Start failed: " + error).c_str());
    return;
  }

  snapshot.RunOnePass();  // the first pass finds the game and tells the driver once
  for (auto _ : state) {
    state.SetIterationTime(std::chrono::duration<double>(snapshot.RunOnePass()).count());
  }
  const uint64_t lists_sent = device.process_lists_sent();
  const uint32_t game_processes = device.last_process_count();
  snapshot.OpenGate();
  split.Stop();

  state.counters["processes"] = static_cast<double>(kProcesses);
  state.counters["rules"] = static_cast<double>(rules.size());
  state.counters["game_processes"] = game_processes;
  state.counters["lists_sent"] = static_cast<double>(lists_sent);
  if (lists_sent != 1 || game_processes != 3) {
    state.SkipWithError("the scenario went wrong: expected one list of three game processes");
  }
}

BENCHMARK(BM_WatchLoopPass)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond)
    ->MinTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Prints the usual table, then the median pass time against the polling period.
class DutyCycleReporter final : public benchmark::ConsoleReporter {
 public:
  // Plain text: the output usually ends up in a log.
  DutyCycleReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name == "median" && !run.error_occurred) {
        pass_ns_ = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (pass_ns_ <= 0) return;
    const double period_ns = std::chrono::duration<double, std::nano>(core::kWatchPeriod).count();
    std::printf("\nwatch-loop pass: %.0f ns (median of 5), period %.0f ns, duty cycle %.6f\n",
                pass_ns_, period_ns, pass_ns_ / period_ns);
  }

 private:
  double pass_ns_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  DutyCycleReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
