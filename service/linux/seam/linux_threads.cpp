/*
 * Starts a std::thread and reports failure as a Windows error number, with the two caught
 * exception types translated on the way.
 */
#include "linux_threads.h"

#include <cerrno>
#include <system_error>

#include "errno_mapping.h"
#include "platform/win_error.h"

namespace quorvane::linux_seam {

uint32_t LinuxThreads::StartThread(std::function<void()> body, std::thread& thread) {
  try {
    // Move assignment ends the program if `thread` is still joinable, so pass in one that is
    // empty, joined or detached.
    thread = std::thread(std::move(body));
    return platform::kErrorSuccess;
  } catch (const std::system_error& failure) {
    // Out of threads or memory is what CreateThread reports as ERROR_NOT_ENOUGH_MEMORY.
    const int error_number = failure.code().value();
    if (error_number == EAGAIN || error_number == ENOMEM) return platform::kErrorNotEnoughMemory;
    return WindowsErrorFromErrno(error_number);
  } catch (const std::bad_alloc&) {
    return platform::kErrorNotEnoughMemory;
  }
}

}  // namespace quorvane::linux_seam
