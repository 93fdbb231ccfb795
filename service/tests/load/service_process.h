// The real Linux service as a child process, for the load test. It runs from a copy in a fresh
// directory (mode 0755, also holding its control socket) beside a tunnel component that refuses
// to start, so a start request that passes the document checks fails quickly at adapter creation
// and no tunnel ever comes up on this machine.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace quorvane::load {

class ServiceProcess {
 public:
  explicit ServiceProcess(std::string service_binary) : binary_(std::move(service_binary)) {}
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Prepares the directory, starts the service and waits until it answers a status request.
  bool Start(std::string& problem);

  pid_t pid() const { return pid_; }
  const std::string& socket_path() const { return socket_path_; }

  // Sends SIGTERM and waits up to `limit` for the exit; how long it took, or nullopt when the
  // service was still running (it is then killed). `exit_status` is waitpid's status.
  std::optional<std::chrono::microseconds> Terminate(std::chrono::milliseconds limit,
                                                     int& exit_status);

  // From /proc/<pid>: entries of fd/, and VmRSS in KiB (-1 when unreadable).
  int OpenDescriptors() const;
  long ResidentKiB() const;

 private:
  bool PrepareDirectory(std::string& problem);
  void Kill();

  std::string binary_;
  std::string directory_;
  std::string socket_path_;
  pid_t pid_ = -1;
};

}  // namespace quorvane::load
