// Where each process the game route mode moved into its group came from, so that every one goes
// back there: kept in memory and, for a service that is killed, in a small state file under
// /run that the next service start reads. The file names the service that wrote it, so that a
// start never takes the group of another service that still runs. A process born in the group goes
// back to the cgroup its nearest moved ancestor came from.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::linux_seam {

inline constexpr std::string_view kSplitStateDirectory = "/run/quorvane-split";

class SplitOrigins {
 public:
  // `state_path`: the file that mirrors the record; empty keeps it in memory only.
  explicit SplitOrigins(std::string state_path) : state_path_(std::move(state_path)) {}

  // Reads the file a predecessor left; an absent or unreadable one is an empty record.
  void Load();
  // Records `origin` (a cgroup relative to the hierarchy's root) for `pid` and saves the file.
  void Record(pid_t pid, std::string origin);
  // Keeps only the processes `keep` says, and saves the file.
  template <typename Keep>
  void KeepOnly(Keep keep) {
    std::erase_if(origins_, [&](const auto& entry) { return !keep(entry.first); });
    Save();
  }
  bool Contains(pid_t pid) const { return origins_.contains(pid); }
  // Where a member of the group goes back to: its own origin, else its nearest recorded
  // ancestor's, else the first recorded origin, else the hierarchy's root ("/").
  std::string OriginOf(pid_t pid) const;
  // Forgets everything and deletes the file.
  void Clear();
  // Whether the file was written by another service that still runs (the same program under
  // the recorded process id), whose record must be left alone.
  bool OwnedByAnotherLiveService() const;

 private:
  void Save() const;

  std::string state_path_;
  std::map<pid_t, std::string> origins_;
  std::optional<std::string> first_origin_;
  pid_t owner_ = 0;  // the service that wrote the file that was loaded
};

// The parent of `pid` from /proc/PID/stat; nullopt when the process has gone.
std::optional<pid_t> ParentOf(pid_t pid);

}  // namespace quorvane::linux_seam
