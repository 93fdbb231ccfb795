/*
 * Puts a DLL-shaped interface over wireguard-go processes. LoadLibraryExW finds the program and
 * allocates a LoadedComponent, GetProcAddress hands out addresses of entries inside it, and the
 * WireGuard calls check that the entry point they got has the slot they expect.
 * WireGuardCreateAdapter returns a raw WireGuardGoTunnel pointer as the handle, which the caller
 * owns until WireGuardCloseAdapter. Since closing needs a live entry point too, adapters have to
 * be closed before FreeLibrary destroys the entries.
 */
#include "linux_wireguard_module.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/win_error.h"
#include "rtnetlink.h"
#include "utf8.h"
#include "wireguard_go.h"

namespace quorvane::linux_seam {
namespace {

// The component offers every entry point of the DLL, in the order of its table.
constexpr const auto& kEntryNames = platform::wireguard_entry::kAll;
// The values index both kEntryNames and LoadedComponent::entries, so they must start at 0 and keep
// the order of the table.
enum Slot : std::size_t {
  kCreate,
  kClose,
  kGetLuid,
  kSetConfiguration,
  kSetState,
  kGetConfiguration
};
// Checks the two ends of the order at compile time. The four slots between them have to be kept in
// table order by hand, because GetProcAddress pairs a name with a slot by index alone.
static_assert(kEntryNames[kCreate] == platform::wireguard_entry::kCreateAdapter &&
              kEntryNames[kGetConfiguration] == platform::wireguard_entry::kGetConfiguration);

// A "loaded module": the program to start for each adapter. An entry point is the address of
// one of its entries, so every call through an entry point knows its component and its slot.
struct LoadedComponent {
  struct Entry {
    LoadedComponent* component;
    Slot slot;
  };
  // Each entry points back to this object, so a copy or a move would leave entries aimed at the
  // old address. The object is created with new and stays in place until FreeLibrary.
  explicit LoadedComponent(std::string program_path) : program(std::move(program_path)) {
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = {this, static_cast<Slot>(i)};
  }
  std::string program;
  std::array<Entry, kEntryNames.size()> entries{};
};

// Turns an entry point back into its entry, or nullptr if it is null or belongs to another slot:
// the entry for kClose is refused by a call that wants kSetState. The slot is read through the
// pointer, so the component must still be loaded.
const LoadedComponent::Entry* EntryOf(platform::EntryPoint entry, Slot slot) {
  const auto* found = reinterpret_cast<const LoadedComponent::Entry*>(entry);
  return found != nullptr && found->slot == slot ? found : nullptr;
}

// The handle is the pointer itself and carries nothing to check, so it has to come from
// WireGuardCreateAdapter and not be closed yet.
WireGuardGoTunnel* TunnelOf(platform::AdapterHandle adapter) {
  return reinterpret_cast<WireGuardGoTunnel*>(adapter);
}

}  // namespace

uint32_t LinuxWireGuardModule::GetModuleFileNameW(char16_t* buffer, uint32_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  std::array<char, PATH_MAX> link{};
  const ssize_t length = readlink("/proc/self/exe", link.data(), link.size());
  // readlink cuts a long target silently and adds no terminator. A result that fills the whole
  // buffer may have been cut, so it counts as a failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return 0;
  const auto path = Utf8ToUtf16Strict(std::string_view(link.data(), length));
  if (!path || path->empty()) return 0;
  // As on Windows: a path that does not fit is truncated, terminated, and `capacity` returned.
  const std::size_t copied = std::min<std::size_t>(path->size(), capacity - 1);
  std::copy_n(path->begin(), copied, buffer);
  buffer[copied] = u'\0';
  // With capacity 10, a path of 9 units is copied whole and 9 is returned; a path of 10 is cut to
  // 9 units plus the terminator and 10 is returned. A result equal to `capacity` thus means the
  // path was cut.
  return path->size() < capacity ? static_cast<uint32_t>(path->size()) : capacity;
}

platform::ModuleHandle LinuxWireGuardModule::LoadLibraryExW(const std::u16string& path, uint32_t,
                                                            uint32_t& last_error) {
  // The core asks for the DLL beside the service; here the component beside the service is
  // wireguard-go, with the distribution's copy as the only other place looked at.
  const auto utf8_path = Utf16ToUtf8Strict(path);
  // A path that cannot be converted gives an empty directory instead of an error, and the search
  // goes on with that.
  const std::string directory =
      utf8_path ? std::filesystem::path(*utf8_path).parent_path().string() : std::string();
  const auto program = FindWireGuardGo(directory);
  if (!program) {
    last_error = platform::kErrorModNotFound;
    return platform::ModuleHandle::kNull;
  }
  // The caller owns the component from here on and gives it back through FreeLibrary. `last_error`
  // is written only on failure.
  return static_cast<platform::ModuleHandle>(
      reinterpret_cast<uintptr_t>(new LoadedComponent(*program)));
}

platform::EntryPoint LinuxWireGuardModule::GetProcAddress(platform::ModuleHandle module,
                                                          const char* name) {
  auto* component = reinterpret_cast<LoadedComponent*>(module);
  if (component == nullptr || name == nullptr) return platform::EntryPoint::kNull;
  for (std::size_t i = 0; i < kEntryNames.size(); ++i) {
    if (kEntryNames[i] == name) {
      // This is the address of a data entry, not of code: it serves as a token for the WireGuard
      // methods below and must not be called.
      return static_cast<platform::EntryPoint>(reinterpret_cast<uintptr_t>(&component->entries[i]));
    }
  }
  return platform::EntryPoint::kNull;
}

bool LinuxWireGuardModule::FreeLibrary(platform::ModuleHandle module) {
  // Deleting null does nothing, so a null module just returns false. Entry points obtained from
  // the module point into it and must not be used after this.
  delete reinterpret_cast<LoadedComponent*>(module);
  return module != platform::ModuleHandle::kNull;
}

platform::AdapterHandle LinuxWireGuardModule::WireGuardCreateAdapter(platform::EntryPoint entry,
                                                                     const std::u16string& name,
                                                                     const std::u16string&,
                                                                     const platform::Guid*,
                                                                     uint32_t& last_error) {
  const auto* create = EntryOf(entry, kCreate);
  const auto interface_name = Utf16ToUtf8Strict(name);
  if (create == nullptr || !interface_name || interface_name->empty()) {
    last_error = platform::kErrorInvalidParameter;
    return platform::AdapterHandle::kNull;
  }
  std::unique_ptr<WireGuardGoTunnel> tunnel;
  // `tunnel` keeps ownership until the release at the end, so a failure of SetLinkUp also destroys
  // the new tunnel on return.
  last_error = WireGuardGoTunnel::Start(create->component->program, *interface_name, tunnel);
  if (last_error != 0) return platform::AdapterHandle::kNull;
  // Linux refuses routes through a link that is down, and the core adds the tunnel's routes
  // before it switches the adapter up; so the link comes up with the adapter. It carries nothing
  // until it has routes, and the adapter state still switches it up and down.
  last_error = rtnetlink::SetLinkUp(tunnel->interface_index(), true);
  if (last_error != 0) return platform::AdapterHandle::kNull;
  return static_cast<platform::AdapterHandle>(reinterpret_cast<uintptr_t>(tunnel.release()));
}

void LinuxWireGuardModule::WireGuardCloseAdapter(platform::EntryPoint entry,
                                                 platform::AdapterHandle adapter) {
  // A null adapter does nothing here; with an entry point of another slot the adapter stays open.
  if (EntryOf(entry, kClose) != nullptr) delete TunnelOf(adapter);
}

void LinuxWireGuardModule::WireGuardGetAdapterLUID(platform::EntryPoint entry,
                                                   platform::AdapterHandle adapter,
                                                   uint64_t& luid) {
  // `luid` keeps its old value when the entry point or the adapter is refused, and no error is
  // reported, so the caller should set it beforehand.
  if (EntryOf(entry, kGetLuid) != nullptr && adapter != platform::AdapterHandle::kNull) {
    luid = TunnelOf(adapter)->interface_index();
  }
}

bool LinuxWireGuardModule::WireGuardSetConfiguration(platform::EntryPoint entry,
                                                     platform::AdapterHandle adapter,
                                                     const void* configuration, uint32_t bytes,
                                                     uint32_t& last_error) {
  if (EntryOf(entry, kSetConfiguration) == nullptr || adapter == platform::AdapterHandle::kNull ||
      configuration == nullptr) {
    last_error = platform::kErrorInvalidParameter;
    return false;
  }
  last_error =
      TunnelOf(adapter)->Configure(std::span(static_cast<const uint8_t*>(configuration), bytes));
  return last_error == 0;
}

bool LinuxWireGuardModule::WireGuardSetAdapterState(platform::EntryPoint entry,
                                                    platform::AdapterHandle adapter, uint32_t state,
                                                    uint32_t& last_error) {
  if (EntryOf(entry, kSetState) == nullptr || adapter == platform::AdapterHandle::kNull) {
    last_error = platform::kErrorInvalidParameter;
    return false;
  }
  // Any state other than kWireGuardAdapterStateUp takes the link down; no value is refused.
  last_error = rtnetlink::SetLinkUp(TunnelOf(adapter)->interface_index(),
                                    state == platform::kWireGuardAdapterStateUp);
  return last_error == 0;
}

bool LinuxWireGuardModule::WireGuardGetConfiguration(platform::EntryPoint entry,
                                                     platform::AdapterHandle adapter,
                                                     void* configuration, uint32_t& bytes,
                                                     uint32_t& last_error) {
  if (EntryOf(entry, kGetConfiguration) == nullptr || adapter == platform::AdapterHandle::kNull) {
    last_error = platform::kErrorInvalidParameter;
    return false;
  }
  std::vector<uint8_t> answer;
  last_error = TunnelOf(adapter)->ReadConfiguration(answer);
  if (last_error != 0) return false;
  // `bytes` is the capacity on the way in and the size on the way out. With an answer of 300 bytes
  // and a capacity of 100, nothing is copied, `bytes` becomes 300 and the error is kErrorMoreData;
  // a second call with room for 300 succeeds. The answer is read anew on each call, so it may have
  // grown in between and the caller should be ready to repeat.
  if (configuration == nullptr || bytes < answer.size()) {
    bytes = static_cast<uint32_t>(answer.size());
    last_error = platform::kErrorMoreData;
    return false;
  }
  std::memcpy(configuration, answer.data(), answer.size());
  bytes = static_cast<uint32_t>(answer.size());
  return true;
}

uint32_t LinuxWireGuardModule::WatchAdapterComponent(platform::AdapterHandle adapter,
                                                     std::function<void()> on_lost) {
  // No entry point is passed in here, so the null test is the only check on the handle.
  if (adapter == platform::AdapterHandle::kNull) return platform::kErrorInvalidParameter;
  return TunnelOf(adapter)->WatchExit(std::move(on_lost));
}

}  // namespace quorvane::linux_seam
