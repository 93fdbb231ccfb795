#include "errno_mapping.h"

#include <cerrno>

#include "platform/win_error.h"

namespace quorvane::linux_seam {
namespace {

struct ErrnoToWindows {
  int error_number;
  uint32_t windows_error;
};

// A table rather than a switch: some errno names share a value (ENOTSUP, EOPNOTSUPP).
constexpr ErrnoToWindows kMapping[] = {
    {EPERM, platform::kErrorAccessDenied},
    {EACCES, platform::kErrorAccessDenied},
    {ENOENT, platform::kErrorFileNotFound},
    {ENODEV, platform::kErrorFileNotFound},  // a missing device, as CreateFileW reports it
    {ESRCH, platform::kErrorNotFound},       // e.g. deleting a route that is not there
    {EBADF, platform::kErrorInvalidHandle},
    {ENOMEM, platform::kErrorNotEnoughMemory},
    {EBUSY, platform::kErrorBusy},
    {EEXIST, platform::kErrorObjectAlreadyExists},
    {EINVAL, platform::kErrorInvalidParameter},
    {ENAMETOOLONG, platform::kErrorFilenameExcedRange},
    {ENOSYS, platform::kErrorCallNotImplemented},
    {EOPNOTSUPP, platform::kErrorNotSupported},
    {ENOTSUP, platform::kErrorNotSupported},
    {EAFNOSUPPORT, platform::kWsaEafnosupport},
    {ENETUNREACH, platform::kErrorNetworkUnreachable},
    {EHOSTUNREACH, platform::kErrorHostUnreachable},
    {ETIMEDOUT, platform::kErrorTimeout},
};

}  // namespace

uint32_t WindowsErrorFromErrno(int error_number) {
  if (error_number == 0) return platform::kErrorSuccess;
  for (const ErrnoToWindows& entry : kMapping) {
    if (entry.error_number == error_number) return entry.windows_error;
  }
  return platform::kErrorGenFailure;
}

}  // namespace quorvane::linux_seam
