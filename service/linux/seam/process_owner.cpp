/*
 * Reads the user ids of a process from its /proc status file and reports an owner when they agree.
 * ReadProcessOwner builds its result through UserOwner, so an owner read from a process can be
 * compared with one made from a bare user id.
 */
#include "process_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "errno_mapping.h"
#include "platform/win_error.h"

namespace quorvane::linux_seam {
namespace {

// The first three numbers of the "Uid:" line (real, effective, saved; the file-system id follows).
bool ParseUserIds(std::string_view status, std::array<uint32_t, 3>& ids) {
  // The leading newline ties the label to the start of a line, so "Uid:" inside a process name is
  // not taken for it.
  constexpr std::string_view kLabel = "\nUid:";
  const std::size_t at = status.find(kLabel);
  if (at == std::string_view::npos) return false;
  const char* cursor = status.data() + at + kLabel.size();
  const char* const end = status.data() + status.size();
  for (uint32_t& id : ids) {
    while (cursor < end && (*cursor == '\t' || *cursor == ' ')) ++cursor;
    const auto [next, error] = std::from_chars(cursor, end, id);
    if (error != std::errc()) return false;
    cursor = next;
  }
  return true;
}

}  // namespace

uint32_t ReadProcessOwner(uint32_t pid, platform::ProcessOwner& owner) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return WindowsErrorFromErrno(errno);
  // The user ids come within the first kilobyte; a few more are read to be safe.
  std::array<char, 4096> buffer{};
  const ssize_t length = read(fd, buffer.data(), buffer.size());
  // Saved at once, since close may change errno.
  const int read_error = errno;
  close(fd);
  if (length < 0) return WindowsErrorFromErrno(read_error);

  std::array<uint32_t, 3> ids{};
  if (!ParseUserIds(std::string_view(buffer.data(), static_cast<std::size_t>(length)), ids)) {
    return platform::kErrorInvalidData;
  }
  // Ids of 1000, 0 and 0 are refused here, and `owner` stays as the caller passed it.
  if (ids[0] != ids[1] || ids[1] != ids[2]) return platform::kErrorAccessDenied;
  owner = UserOwner(ids[0]);
  return platform::kErrorSuccess;
}

platform::ProcessOwner UserOwner(uint32_t uid) {
  return {0, std::to_string(uid)};
}

}  // namespace quorvane::linux_seam
