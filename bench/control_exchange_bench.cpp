// Status exchanges per second over the Linux control socket, measured beside a bare Unix-socket
// exchange of the same shape (connect, 20 bytes in, 40 bytes out, close) served by a trivial
// loop. The ratio shows what the service's own handling costs on top of the socket round trip.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "control_socket_server.h"
#include "protocol/control_frame.h"

namespace {

namespace proto = quorvane::protocol;
using namespace quorvane;

// Drives one client loop against two servers, each on its own thread in this process, and compares
// the rates. RunExchanges is the shared client, opening a new connection per iteration; the other
// end is either ControlSocketServer or a small poll loop. Each benchmark has its socket listening
// before the client starts, and joins the serving thread before the locals it refers to go away.
// RatioReporter collects both rates, and main removes the socket directory last.
class IdleTunnel final : public core::TunnelControl {
 public:
  bool StartTunnel(std::string_view, const platform::CallerIdentity&, std::string& error) override {
    error = "unused";
    return false;
  }
  bool StopTunnel(std::string&) override { return true; }
  bool ReadStats(protocol::StatsReading& reading, std::string&) override {
    reading = {};
    return true;
  }
};

// The directory is made on the first call and shared by later ones, so main can find it through
// any name. mkdtemp fills in the pattern in place, hence the writable array.
std::string TempSocketPath(const char* name) {
  static const std::string directory = [] {
    char pattern[] = "/tmp/quorvane-bench-XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return directory + "/" + name;
}

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// One controller exchange: connect, send a status request, read until the server closes.
bool StatusExchange(const sockaddr_un& address, const std::string& request) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A failed connect skips the send. MSG_NOSIGNAL turns a closed peer into a failed send instead
  // of a SIGPIPE that would end the benchmark.
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size());
  char buffer[128];
  std::size_t received = 0;
  for (ssize_t got; ok && (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) received += got;
  close(fd);
  // Only the length is checked, so the bare server may answer with zeros; a reply of another
  // length fails the exchange.
  return ok && received == proto::kResponseHeaderSize + proto::body::kIdle.size();
}

void RunExchanges(benchmark::State& state, const std::string& path) {
  const sockaddr_un address = AddressOf(path);
  const std::string request = proto::EncodeRequest(proto::ControlOp::Status, 1);
  for (auto _ : state) {
    if (!StatusExchange(address, request)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  // Produces the items_per_second counter that RatioReporter looks up.
  state.SetItemsProcessed(state.iterations());
}

void BM_ServiceStatusExchange(benchmark::State& state) {
  IdleTunnel tunnel;
  core::ControlEndpoint endpoint(tunnel);
  linux_host::StopSignal stop;
  linux_host::ControlSocketOptions options;
  options.path = TempSocketPath("service");
  linux_host::ControlSocketServer server(options, endpoint);
  std::string error;
  if (!server.Open(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::thread serving([&] { server.Serve(stop); });
  RunExchanges(state, options.path);
  // Must come before the join, which waits for Serve to return.
  stop.Raise();
  serving.join();
}

// The baseline: the same exchange shape with no validation, dispatch, time limits or caller check.
void BM_BareSocketExchange(benchmark::State& state) {
  const std::string path = TempSocketPath("bare");
  // The library may call this function several times with the same path; closing a listener leaves
  // its socket file behind, and bind fails on an existing one.
  unlink(path.c_str());
  const sockaddr_un address = AddressOf(path);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  listen(listener, 8);
  int stop_pipe[2];
  if (pipe(stop_pipe) != 0) return;
  std::thread serving([&] {
    char request[proto::kRequestHeaderSize];
    char answer[proto::kResponseHeaderSize + proto::body::kIdle.size()] = {};
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      // The stop pipe is checked first, so a stop wins over a waiting connection.
      if (poll(fds, 2, -1) <= 0 || fds[1].revents != 0) return;
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::size_t got = 0;
      // A stream may deliver the request in pieces, so reading goes on until it is whole or the
      // peer closes or fails.
      for (ssize_t n;
           got < sizeof request && (n = recv(fd, request + got, sizeof request - got, 0)) > 0;) {
        got += n;
      }
      send(fd, answer, sizeof answer, MSG_NOSIGNAL);
      close(fd);
    }
  });
  RunExchanges(state, path);
  // One byte makes the pipe readable and wakes the poll, which has no timeout; the descriptors
  // stay open until the thread is joined.
  [[maybe_unused]] const ssize_t written = write(stop_pipe[1], "x", 1);
  serving.join();
  close(listener);
  close(stop_pipe[0]);
  close(stop_pipe[1]);
}

// Wall time is used because the serving thread does part of the work. Both settings become part of
// the benchmark names that Finalize looks up.
BENCHMARK(BM_ServiceStatusExchange)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareSocketExchange)->UseRealTime()->MinTime(2.0);

// Prints the usual table, then the exchanges-per-second ratio of the two.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}  // plain text: the table is read from logs
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) rates_[run.benchmark_name()] = items->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // A benchmark that did not run reads as 0 here and suppresses the ratio line. Rates of 20,000
    // and 50,000 would print 0.40.
    const double service = rates_["BM_ServiceStatusExchange/min_time:2.000/real_time"];
    const double bare = rates_["BM_BareSocketExchange/min_time:2.000/real_time"];
    if (service > 0 && bare > 0) {
      std::printf("\nstatus exchanges/s: service %.0f, bare socket %.0f, ratio %.2f\n", service,
                  bare, service / bare);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(std::filesystem::path(TempSocketPath("x")).parent_path());
  return 0;
}
