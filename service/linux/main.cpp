// The Linux service: runs in the foreground as root, serves the control socket (one request at a
// time, the callers' accounts taking turns), heals the tunnel after a resume from sleep (logind's
// signal on the system bus), and on SIGTERM, SIGINT or SIGHUP (a closed terminal) ends the server,
// takes any tunnel down and exits. Whatever a service killed outright leaves behind, the next one
// removes.
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "control_socket_server.h"
#include "core/control_exchange.h"
#include "linux/seam/linux_split_device.h"
#include "sleep_watch.h"
#include "stop_signal.h"
#include "tunnel_factory.h"

int main() {
  using namespace quorvane;

  // Signals are taken by sigwait on the main thread only; the server thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    std::unique_ptr<core::TunnelControl> tunnel = linux_host::MakeTunnelControl();
    // Declared after the tunnel it reports to, so it ends first. Without a system bus no resume
    // is ever reported, and the tunnel runs as before.
    std::unique_ptr<linux_host::SleepWatch> sleep_watch;
    linux_host::SleepWatch::Start([&tunnel] { tunnel->SystemResumed(); }, sleep_watch);
    core::ControlEndpoint endpoint(*tunnel);
    linux_host::StopSignal stop;
    linux_host::ControlSocketOptions options;
    options.path = protocol::ControlSocketPath();
    linux_host::ControlSocketServer server(options, endpoint);

    std::string error;
    if (!server.Open(error)) {
      std::fprintf(stderr, "service: %s\n", error.c_str());
      return 1;
    }
    // A predecessor killed in game mode left its group (with the game in it), rule and route.
    linux_seam::LinuxSplitDevice::ClearLeftovers();
    std::thread server_thread([&] { server.Serve(stop); });
    sd_notify(0, "READY=1");

    int received = 0;
    sigwait(&stop_signals, &received);
    sd_notify(0, "STOPPING=1");
    stop.Raise();
    tunnel->InterruptWaits();  // a start waiting on a name lookup must not hold up the join
    server_thread.join();

    std::string discarded;
    tunnel->StopTunnel(discarded);
    return 0;
  } catch (const std::exception& failure) {
    // Only start-up can throw (thread or eventfd creation); exchanges never do.
    std::fprintf(stderr, "service: %s\n", failure.what());
    return 1;
  }
}
