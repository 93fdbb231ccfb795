// The names a process goes by on Linux, read from /proc: its executable's file name, its main
// thread's command name (at most 15 bytes, renamed at will), and the file name it was started
// as (its first argument's last part, after '/' or '\'). That one is read only where the command
// name fills its 15 bytes and the executable is named otherwise: a compatibility layer's loader
// running a Windows program whose name is longer (reading it costs more than the others, and a
// busy machine starts many programs a second).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::linux_seam {

struct ProcessNames {
  std::string executable;  // empty where it cannot be read (a kernel thread)
  std::string command;
  std::string launch;  // empty where it was not read, or for a process without arguments
};

// The names of process `pid` as they are now; nullopt when none can be read (it has ended).
std::optional<ProcessNames> ReadProcessNames(uint32_t pid);

// The last part of a path written with '/' or '\' ("C:\Games\Game.exe" gives "Game.exe").
std::string LastPathPart(const std::string& path);

}  // namespace quorvane::linux_seam
