/*
 * Loads a DLL, looks up its exports and calls them as the WireGuard functions, converting handles,
 * GUIDs and error codes on the way. The path runs from LoadLibraryExW to GetProcAddress, whose
 * result the caller passes back as the entry argument of each WireGuard call. No state is kept
 * here, so the caller must keep the module loaded while it uses an entry point, and pair each
 * entry point with the method of the same function.
 */
#include "windows_wireguard_module.h"

#include "platform/win_error.h"
#include "win32_values.h"
#include "wireguard_dll.h"

namespace quorvane::windows_seam {
namespace {

// The entry point as the function type the DLL publishes for it.
template <typename Function>
Function Callable(platform::EntryPoint entry) {
  // The cast checks nothing: Function must have the signature and calling convention of the export
  // behind this address.
  return reinterpret_cast<Function>(static_cast<uintptr_t>(entry));
}

wireguard_dll::AdapterHandle NativeAdapter(platform::AdapterHandle adapter) {
  return NativeHandle<wireguard_dll::AdapterHandle>(adapter);
}

}  // namespace

uint32_t WindowsWireGuardModule::GetModuleFileNameW(char16_t* buffer, uint32_t capacity) {
  // A null module means the running program's own file. The result is the length without the
  // terminator, 0 on failure, or capacity itself when the path was cut short.
  return ::GetModuleFileNameW(nullptr, AsWide(buffer), capacity);
}

platform::ModuleHandle WindowsWireGuardModule::LoadLibraryExW(const std::u16string& path,
                                                              uint32_t flags,
                                                              uint32_t& last_error) {
  // The system would stop at the first NUL and load the library named by the shortened path.
  if (HasEmbeddedNul(path)) {
    last_error = platform::kErrorInvalidParameter;
    return platform::ModuleHandle::kNull;
  }
  const HMODULE module = ::LoadLibraryExW(AsWide(path.c_str()), nullptr, flags);
  // Read directly after the load, since a later system call could overwrite the thread's error
  // value.
  if (module == nullptr) last_error = ::GetLastError();
  return PortableHandle<platform::ModuleHandle>(module);
}

platform::EntryPoint WindowsWireGuardModule::GetProcAddress(platform::ModuleHandle module,
                                                            const char* name) {
  // The address travels as an integer; Callable reverses these casts before a call.
  const FARPROC address = ::GetProcAddress(NativeHandle<HMODULE>(module), name);
  return static_cast<platform::EntryPoint>(reinterpret_cast<uintptr_t>(address));
}

bool WindowsWireGuardModule::FreeLibrary(platform::ModuleHandle module) {
  return ::FreeLibrary(NativeHandle<HMODULE>(module)) != FALSE;
}

// A null entry point is never called: the calls that report a result report it as not found.

platform::AdapterHandle WindowsWireGuardModule::WireGuardCreateAdapter(
    platform::EntryPoint entry, const std::u16string& name, const std::u16string& tunnel_type,
    const platform::Guid* requested_guid, uint32_t& last_error) {
  if (entry == platform::EntryPoint::kNull) {
    last_error = platform::kErrorProcNotFound;
    return platform::AdapterHandle::kNull;
  }
  // Both strings reach the DLL as bare pointers without a length, so text after an inner NUL would
  // be lost silently.
  if (HasEmbeddedNul(name) || HasEmbeddedNul(tunnel_type)) {
    last_error = platform::kErrorInvalidParameter;
    return platform::AdapterHandle::kNull;
  }
  // Lives on the stack through the call below. Without a requested GUID the DLL gets a null
  // pointer, not this zeroed value, and picks the GUID itself.
  GUID guid{};
  if (requested_guid != nullptr) guid = ToNative(*requested_guid);
  const wireguard_dll::AdapterHandle adapter = Callable<wireguard_dll::CreateAdapterFunction>(
      entry)(AsWide(name.c_str()), AsWide(tunnel_type.c_str()),
             requested_guid != nullptr ? &guid : nullptr);
  if (adapter == nullptr) last_error = ::GetLastError();
  return PortableHandle<platform::AdapterHandle>(adapter);
}

void WindowsWireGuardModule::WireGuardCloseAdapter(platform::EntryPoint entry,
                                                   platform::AdapterHandle adapter) {
  // There is no result to carry an error, so a missing export makes this a silent no-op.
  if (entry == platform::EntryPoint::kNull) return;
  Callable<wireguard_dll::CloseAdapterFunction>(entry)(NativeAdapter(adapter));
}

void WindowsWireGuardModule::WireGuardGetAdapterLUID(platform::EntryPoint entry,
                                                     platform::AdapterHandle adapter,
                                                     uint64_t& luid) {
  if (entry == platform::EntryPoint::kNull) return;
  NET_LUID native{};
  // Starts from the caller's value, so luid stays as it was if the DLL writes nothing; the early
  // return above leaves it alone too.
  native.Value = luid;
  Callable<wireguard_dll::GetAdapterLuidFunction>(entry)(NativeAdapter(adapter), &native);
  luid = native.Value;
}

bool WindowsWireGuardModule::WireGuardSetConfiguration(platform::EntryPoint entry,
                                                       platform::AdapterHandle adapter,
                                                       const void* configuration, uint32_t bytes,
                                                       uint32_t& last_error) {
  if (entry == platform::EntryPoint::kNull) {
    last_error = platform::kErrorProcNotFound;
    return false;
  }
  // The buffer must be aligned to 8 bytes, as Interface is declared, and bytes must cover the
  // whole configuration, including the peer and allowed-IP records after the header.
  const BOOL applied = Callable<wireguard_dll::SetConfigurationFunction>(entry)(
      NativeAdapter(adapter), static_cast<const wireguard_dll::Interface*>(configuration), bytes);
  if (applied == FALSE) last_error = ::GetLastError();
  return applied != FALSE;
}

bool WindowsWireGuardModule::WireGuardSetAdapterState(platform::EntryPoint entry,
                                                      platform::AdapterHandle adapter,
                                                      uint32_t state, uint32_t& last_error) {
  if (entry == platform::EntryPoint::kNull) {
    last_error = platform::kErrorProcNotFound;
    return false;
  }
  // The number is passed on without a range check: 0 is down, 1 is up.
  const BOOL set = Callable<wireguard_dll::SetAdapterStateFunction>(entry)(
      NativeAdapter(adapter), static_cast<wireguard_dll::AdapterState>(state));
  if (set == FALSE) last_error = ::GetLastError();
  return set != FALSE;
}

bool WindowsWireGuardModule::WireGuardGetConfiguration(platform::EntryPoint entry,
                                                       platform::AdapterHandle adapter,
                                                       void* configuration, uint32_t& bytes,
                                                       uint32_t& last_error) {
  if (entry == platform::EntryPoint::kNull) {
    last_error = platform::kErrorProcNotFound;
    return false;
  }
  // Capacity going in, size coming out. The null-entry return above leaves the caller's bytes
  // unchanged.
  DWORD size = bytes;
  const BOOL got = Callable<wireguard_dll::GetConfigurationFunction>(entry)(
      NativeAdapter(adapter), static_cast<wireguard_dll::Interface*>(configuration), &size);
  if (got == FALSE) last_error = ::GetLastError();
  // Stored on failure as well, because a buffer that is too small is reported this way: with 1024
  // passed in and 1500 needed, the call returns false, last_error is ERROR_MORE_DATA and bytes
  // becomes 1500, the size for a retry.
  bytes = size;
  return got != FALSE;
}

}  // namespace quorvane::windows_seam
