// How the service starts its tunnel component on Linux: the child's scheduling class, the bound on
// its real-time runtime and its environment are set between fork and exec, so the component's
// first instruction already runs with them, and every thread it makes inherits them. A component
// started again after it died comes through here too, with the same settings.
//
// The settings were measured with scripts/bench-tunnel-settings (1,000 echoes a second through the
// tunnel while as many busy threads as CPUs run on the component's CPUs): at the default class a
// woken component waits out the busy thread's slice, and nice only shortens that wait; a
// real-time class preempts the busy thread at once. scripts/bench-tunnel-priority compares the
// component as the service starts it against the default, side by side.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvane::linux_seam {

// SCHED_RR at this priority: above every normal task (a game), below the kernel's threaded
// interrupt handlers (50), so the network's own processing still comes first.
inline constexpr int kComponentRealtimePriority = 10;
// The bound on that class (RLIMIT_RTTIME, soft and hard alike): a thread of the component that runs
// this long without blocking is killed, and the service starts the component again. A component
// thread handles a packet in microseconds and sleeps; a spinning one must not starve the machine,
// which the kernel does not prevent where real-time throttling is off (sched_rt_runtime_us at its
// period, as on this machine).
inline constexpr long kComponentRealtimeBudgetUs = 200000;
// The Go runtime's processors (GOMAXPROCS): at most two threads of the component run its code at
// once, whatever the CPU count, so a busy component takes at most two CPUs from a game, and fewer
// idle threads spin at the real-time class looking for work. Two is Go's own choice on a two-core
// PC; on 15 cores it also shortened the median echo (0.74–0.90 of the default, with the class).
inline constexpr int kComponentGoMaxProcs = 2;
// Where the real-time class cannot be had (no CAP_SYS_NICE, RLIMIT_RTPRIO below the priority, the
// bound not settable): this nice value, else the service's own priority.
inline constexpr int kComponentFallbackNice = -10;

// The scheduling the component got.
enum class ComponentScheduling { kRealtime, kFallbackNice, kInherited };

struct LaunchedComponent {
  pid_t pid = -1;
  ComponentScheduling scheduling = ComponentScheduling::kInherited;
  int realtime_error = 0;  // why the real-time class was refused (errno), when it was
};

// The component's whole environment: in the foreground (the service owns the process), a fixed
// search path for the tools it runs, and kComponentGoMaxProcs.
std::vector<std::string> ComponentEnvironment();

// Starts `argv[0]` with exactly `environment` (each "NAME=value"), standard streams on /dev/null,
// no blocked signals, sent SIGTERM when the launching thread ends (PR_SET_PDEATHSIG: the service's
// threads that start components live as long as it does), with the settings above. Returns once the
// program has been executed: 0, or the errno of the fork or exec (then no child is left). A refused
// real-time class is written to standard error once per process.
int LaunchComponent(const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment, LaunchedComponent& launched);

}  // namespace quorvane::linux_seam
