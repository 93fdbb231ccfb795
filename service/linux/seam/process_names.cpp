#include "process_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <string_view>

namespace quorvane::linux_seam {
namespace {

// The executable's file name, as the tool-help snapshot gives it on Windows: no directory.
std::string ExecutableFileName(const std::string& process_directory) {
  const std::string link = process_directory + "/exe";
  std::array<char, PATH_MAX> target{};
  const ssize_t length = readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
  std::string_view path(target.data(), static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Up to `limit` bytes of a small /proc file.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(limit, '\0');
  const ssize_t length = read(fd, text.data(), text.size());
  close(fd);
  if (length < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

std::string LastPathPart(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::optional<ProcessNames> ReadProcessNames(uint32_t pid) {
  const std::string directory = "/proc/" + std::to_string(pid);
  std::optional<std::string> command = ReadSmallFile(directory + "/comm", 64);
  if (!command) return std::nullopt;
  if (!command->empty() && command->back() == '\n') command->pop_back();
  ProcessNames names;
  names.command = std::move(*command);
  names.executable = ExecutableFileName(directory);
  constexpr std::size_t kCommandNameBytes = 15;  // the kernel's, without the terminating zero
  if (names.command.size() < kCommandNameBytes || names.executable.starts_with(names.command)) {
    return names;
  }
  // The first argument ends at its terminating zero; PATH_MAX holds any path it can be.
  if (const std::optional<std::string> arguments =
          ReadSmallFile(directory + "/cmdline", PATH_MAX)) {
    names.launch = LastPathPart(arguments->substr(0, arguments->find('\0')));
  }
  return names;
}

}  // namespace quorvane::linux_seam
