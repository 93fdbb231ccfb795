#include "linux_wireguard_module.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>

#include "platform/win_error.h"
#include "utf8.h"

namespace quorvane::linux_seam {

uint32_t LinuxWireGuardModule::GetModuleFileNameW(char16_t* buffer, uint32_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  std::array<char, PATH_MAX> link{};
  const ssize_t length = readlink("/proc/self/exe", link.data(), link.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return 0;
  const auto path = Utf8ToUtf16Strict(std::string_view(link.data(), length));
  if (!path || path->empty()) return 0;
  // As on Windows: a path that does not fit is truncated, terminated, and `capacity` returned.
  const std::size_t copied = std::min<std::size_t>(path->size(), capacity - 1);
  std::copy_n(path->begin(), copied, buffer);
  buffer[copied] = u'\0';
  return path->size() < capacity ? static_cast<uint32_t>(path->size()) : capacity;
}

platform::ModuleHandle LinuxWireGuardModule::LoadLibraryExW(const std::u16string&, uint32_t,
                                                            uint32_t& last_error) {
  last_error = platform::kErrorModNotFound;
  return platform::ModuleHandle::kNull;
}

platform::EntryPoint LinuxWireGuardModule::GetProcAddress(platform::ModuleHandle, const char*) {
  return platform::EntryPoint::kNull;  // no module can have been loaded
}

bool LinuxWireGuardModule::FreeLibrary(platform::ModuleHandle) {
  return false;
}

platform::AdapterHandle LinuxWireGuardModule::WireGuardCreateAdapter(platform::EntryPoint,
                                                                     const std::u16string&,
                                                                     const std::u16string&,
                                                                     const platform::Guid*,
                                                                     uint32_t& last_error) {
  last_error = platform::kErrorCallNotImplemented;
  return platform::AdapterHandle::kNull;
}

void LinuxWireGuardModule::WireGuardCloseAdapter(platform::EntryPoint, platform::AdapterHandle) {}

void LinuxWireGuardModule::WireGuardGetAdapterLUID(platform::EntryPoint, platform::AdapterHandle,
                                                   uint64_t&) {}

bool LinuxWireGuardModule::WireGuardSetConfiguration(platform::EntryPoint, platform::AdapterHandle,
                                                     const void*, uint32_t, uint32_t& last_error) {
  last_error = platform::kErrorCallNotImplemented;
  return false;
}

bool LinuxWireGuardModule::WireGuardSetAdapterState(platform::EntryPoint, platform::AdapterHandle,
                                                    uint32_t, uint32_t& last_error) {
  last_error = platform::kErrorCallNotImplemented;
  return false;
}

}  // namespace quorvane::linux_seam
