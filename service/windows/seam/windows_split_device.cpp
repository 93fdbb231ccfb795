/*
 * Passes opening, control requests and closing of a device to Win32, converting between the
 * portable handle type and HANDLE. The handle from CreateFileW goes into DeviceIoControl and ends
 * in CloseHandle; the class keeps no copy, so the caller must close it. Only the open hands back
 * an error code; the other two return just success or failure.
 */
#include "windows_split_device.h"

#include <new>
#include <string>

#include "platform/win_error.h"
#include "win32_values.h"

namespace quorvane::windows_seam {

platform::DeviceHandle WindowsSplitDevice::CreateFileW(std::u16string_view path,
                                                       uint32_t desired_access, uint32_t share_mode,
                                                       uint32_t creation_disposition,
                                                       uint32_t flags_and_attributes,
                                                       uint32_t& last_error) {
  // Win32 reads the path up to the first NUL, so "a", NUL, "b" would open "a" instead of failing.
  if (HasEmbeddedNul(path)) {
    last_error = platform::kErrorInvalidParameter;
    return platform::DeviceHandle::kInvalid;
  }
  try {
    const std::u16string terminated(path);  // the view need not end in a terminator
    // A failure is INVALID_HANDLE_VALUE, which is DeviceHandle::kInvalid.
    const HANDLE device =
        ::CreateFileW(AsWide(terminated.c_str()), desired_access, share_mode, nullptr,
                      creation_disposition, flags_and_attributes, nullptr);
    // Written only on failure: after a successful open, last_error still holds what the caller put
    // there.
    if (device == INVALID_HANDLE_VALUE) last_error = ::GetLastError();
    return PortableHandle<platform::DeviceHandle>(device);
  } catch (const std::bad_alloc&) {
    last_error = platform::kErrorNotEnoughMemory;
    return platform::DeviceHandle::kInvalid;
  }
}

bool WindowsSplitDevice::DeviceIoControl(platform::DeviceHandle device, uint32_t code,
                                         const void* input, uint32_t input_bytes, void* output,
                                         uint32_t output_bytes, uint32_t& bytes_returned) {
  // DWORD is unsigned long, a different type from uint32_t, so the count needs a local. The
  // pointer is required because no OVERLAPPED is passed.
  DWORD returned = 0;
  // The input buffer is only read; the Win32 signature merely lacks the const.
  const BOOL done = ::DeviceIoControl(NativeHandle<HANDLE>(device), code, const_cast<void*>(input),
                                      input_bytes, output, output_bytes, &returned, nullptr);
  // Copied on failure too.
  bytes_returned = returned;
  return done != FALSE;
}

bool WindowsSplitDevice::CloseHandle(platform::DeviceHandle device) {
  return ::CloseHandle(NativeHandle<HANDLE>(device)) != FALSE;
}

}  // namespace quorvane::windows_seam
