/*
 * Runs the service binary as a child process in a temporary directory and measures it from
 * outside. Start lays out the directory, spawns the copy with its socket path in the environment
 * and polls until a status request is answered. The child's pid ties the methods together: it is
 * positive only while there is a child to signal and reap, and goes back to -1 once it has been
 * reaped.
 */
#include "service_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "control_client.h"
#include "protocol/control_frame.h"

extern char** environ;

namespace quorvane::load {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

}  // namespace

ServiceProcess::~ServiceProcess() {
  // The service must be gone before its directory is removed, or it could still create files
  // there.
  Kill();
  if (!directory_.empty()) {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
}

bool ServiceProcess::PrepareDirectory(std::string& problem) {
  char pattern[] = "/tmp/quorvane-load-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    problem = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  directory_ = pattern;
  // mkdtemp creates the directory with mode 0700; this opens it for reading and entering by other
  // users.
  chmod(directory_.c_str(), 0755);
  socket_path_ = directory_ + "/" + std::string(protocol::kEndpointName);

  // The service looks for its tunnel component beside itself before anywhere else; /bin/false
  // there makes every adapter creation fail at once instead of starting the real one.
  std::error_code error;
  const std::string copy = directory_ + "/service";
  fs::copy_file(binary_, copy, error);
  if (!error) fs::permissions(copy, fs::perms(0755), error);
  if (!error) fs::create_symlink("/bin/false", directory_ + "/wireguard-go", error);
  if (error) {
    problem = "prepare " + directory_ + ": " + error.message();
    return false;
  }
  // A symlink can be created without its target existing. access follows the link, so this notices
  // a machine without /bin/false.
  if (access((directory_ + "/wireguard-go").c_str(), X_OK) != 0) {
    problem = "the refusing tunnel component is not executable";
    return false;
  }
  return true;
}

bool ServiceProcess::Start(std::string& problem) {
  if (!PrepareDirectory(problem)) return false;

  const std::string assignment = std::string(protocol::kSocketPathVariable) + "=";
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    // Drops an inherited value of the socket variable, so the service sees only the one added
    // below.
    if (!variable.starts_with(assignment)) variables.emplace_back(variable);
  }
  variables.push_back(assignment + socket_path_);
  std::vector<char*> envp;
  // These pointers lead into the strings of the vector, which must therefore be complete by now
  // and stay unchanged until the spawn.
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  std::string program = directory_ + "/service";
  char* argv[] = {program.data(), nullptr};
  const int spawned = posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data());
  // posix_spawn returns the error number itself and does not report through errno.
  if (spawned != 0) {
    pid_ = -1;
    problem = std::string("posix_spawn: ") + std::strerror(spawned);
    return false;
  }

  const auto deadline = Clock::now() + 20s;
  std::string last_problem;
  while (Clock::now() < deadline) {
    int status = 0;
    // Notices a service that dies early, without waiting out the 20 s. The child is reaped by this
    // call, so its pid is cleared and cannot be signalled later, when it may belong to another
    // process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      problem = "the service exited at start with status " + std::to_string(status);
      return false;
    }
    // The file can exist before the service accepts connections, so only an answered request
    // counts as started.
    if (access(socket_path_.c_str(), F_OK) == 0 &&
        Exchange(socket_path_, protocol::EncodeRequest(protocol::ControlOp::Status, 1),
                 last_problem, 2s)) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  problem = "the service did not answer within 20 s: " + last_problem;
  return false;
}

std::optional<std::chrono::microseconds> ServiceProcess::Terminate(std::chrono::milliseconds limit,
                                                                   int& exit_status) {
  if (pid_ <= 0) return std::nullopt;
  const auto sent = Clock::now();
  kill(pid_, SIGTERM);
  while (Clock::now() - sent < limit) {
    if (waitpid(pid_, &exit_status, WNOHANG) == pid_) {
      pid_ = -1;
      return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent);
    }
    std::this_thread::sleep_for(1ms);
  }
  // Past the limit the child is killed, and exit_status then says nothing about that kill.
  Kill();
  return std::nullopt;
}

void ServiceProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int ignored = 0;
  // Blocks until the killed child is reaped, so that no zombie remains.
  waitpid(pid_, &ignored, 0);
  pid_ = -1;
}

int ServiceProcess::OpenDescriptors() const {
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  // Without a child the path does not exist, so the result is -1 and not a count of zero.
  return error ? -1 : count;
}

long ServiceProcess::ResidentKiB() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the six characters of the label; stol passes over the blanks and stops at the unit, so
    // "VmRSS:   5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace quorvane::load
