#include "windows_threads.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "platform/win_error.h"

namespace quorvane::windows_seam {
namespace {

// std::thread reports the C runtime's errno; these are the Windows numbers CreateThread gives
// for the same causes.
uint32_t WindowsErrorFromThreadFailure(int error_number) {
  switch (error_number) {
    case EAGAIN:
    case ENOMEM:
      return platform::kErrorNotEnoughMemory;
    case EINVAL:
      return platform::kErrorInvalidParameter;
    case EPERM:
    case EACCES:
      return platform::kErrorAccessDenied;
    default:
      return platform::kErrorGenFailure;
  }
}

}  // namespace

uint32_t WindowsThreads::StartThread(std::function<void()> body, std::thread& thread) {
  try {
    thread = std::thread(std::move(body));
    return platform::kErrorSuccess;
  } catch (const std::system_error& failure) {
    return WindowsErrorFromThreadFailure(failure.code().value());
  } catch (const std::bad_alloc&) {
    return platform::kErrorNotEnoughMemory;
  }
}

}  // namespace quorvane::windows_seam
