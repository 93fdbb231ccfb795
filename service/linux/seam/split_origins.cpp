/*
 * Keeps a map from process id to the cgroup it came from, and mirrors it in a small text file so
 * that a later run can pick it up. Load replaces the map with what the file holds, Record and Save
 * write it back whole, and OriginOf answers from memory, climbing the parent chain through
 * ParentOf. The owner check looks at the id that Load read, so it says nothing useful before Load
 * has run.
 */
#include "split_origins.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvane::linux_seam {
namespace {

constexpr int kMaxAncestors = 64;  // a chain longer than this is not a game's launch
constexpr std::string_view kFirstKey = "first";
constexpr std::string_view kOwnerKey = "owner";

// An unreadable link gives an empty string, not an exception; callers must test for that.
std::string ExecutableOf(const std::string& process) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + process + "/exe", error).string();
}

}  // namespace

std::optional<pid_t> ParentOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  // "PID (COMMAND) STATE PPID ...": the command may hold spaces and parentheses.
  const std::size_t end_of_command = text.rfind(')');
  // Searching from the end copes with a command such as "a) b": "812 (a) b) S 1" leaves " S 1", so
  // the parent is 1.
  if (end_of_command == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(end_of_command + 1));
  std::string state;
  pid_t parent = 0;
  if (!(fields >> state >> parent)) return std::nullopt;
  return parent;
}

void SplitOrigins::Load() {
  origins_.clear();
  first_origin_.reset();
  if (state_path_.empty()) return;
  std::ifstream file(state_path_);
  // "owner PID" (the service), "first ORIGIN" (the fallback), then one line per process:
  // "PID ORIGIN". An origin runs to the end of its line.
  owner_ = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with(std::string(kOwnerKey) + " ")) {
      owner_ = std::atoi(line.c_str() + kOwnerKey.size() + 1);
      continue;
    }
    const std::size_t space = line.find(' ');
    // Lines whose value does not start with "/" are skipped, not treated as a failure of the whole
    // file.
    if (space == std::string::npos || line.compare(space + 1, 1, "/") != 0) continue;
    std::string origin = line.substr(space + 1);
    const std::string key = line.substr(0, space);
    if (key == kFirstKey) {
      first_origin_ = std::move(origin);
      continue;
    }
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), pid);
    // The whole key must be a positive number, so "12x" and "0" are dropped. With a repeated id
    // the first line wins.
    if (error == std::errc() && end == key.data() + key.size() && pid > 0) {
      origins_.emplace(pid, std::move(origin));
    }
  }
}

void SplitOrigins::Record(pid_t pid, std::string origin) {
  // Copied before the move below, and set once: later records leave the fallback as it is.
  if (!first_origin_) first_origin_ = origin;
  origins_.insert_or_assign(pid, std::move(origin));
  Save();
}

std::string SplitOrigins::OriginOf(pid_t pid) const {
  std::optional<pid_t> ancestor = pid;
  // The process itself is tried first. If only 812 is recorded and 900's parent is 850, whose
  // parent is 812, then 900 gets 812's origin. Process 1 is never looked up.
  for (int step = 0; ancestor && *ancestor > 1 && step < kMaxAncestors; ++step) {
    if (const auto found = origins_.find(*ancestor); found != origins_.end()) return found->second;
    ancestor = ParentOf(*ancestor);
  }
  return first_origin_.value_or("/");
}

void SplitOrigins::Clear() {
  origins_.clear();
  first_origin_.reset();
  if (!state_path_.empty()) unlink(state_path_.c_str());
}

bool SplitOrigins::OwnedByAnotherLiveService() const {
  if (owner_ <= 0 || owner_ == getpid()) return false;
  // Comparing executables keeps a recycled process id, now running some other program, from
  // passing for a live service.
  const std::string owner_program = ExecutableOf(std::to_string(owner_));
  return !owner_program.empty() && owner_program == ExecutableOf("self");
}

void SplitOrigins::Save() const {
  if (state_path_.empty()) return;
  mkdir(std::string(kSplitStateDirectory).c_str(), 0700);
  // Written beside and renamed over, so that a kill mid-write leaves the last whole record.
  const std::string temporary = state_path_ + ".new";
  {
    // The block closes the stream, and so flushes it, before the rename.
    std::ofstream file(temporary, std::ios::trunc);
    file << kOwnerKey << ' ' << getpid() << '\n';
    if (first_origin_) file << kFirstKey << ' ' << *first_origin_ << '\n';
    for (const auto& [pid, origin] : origins_) file << pid << ' ' << origin << '\n';
    if (!file) return;
  }
  std::rename(temporary.c_str(), state_path_.c_str());
}

}  // namespace quorvane::linux_seam
