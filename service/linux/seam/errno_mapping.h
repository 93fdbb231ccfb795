// errno values translated to the Windows error numbers the seam reports everywhere.
#pragma once

#include <cstdint>

namespace quorvane::linux_seam {

// The Windows number an errno value means (EEXIST is 5010, ENOENT is 2...); 0 for 0, and
// ERROR_GEN_FAILURE (31) for anything without a counterpart.
uint32_t WindowsErrorFromErrno(int error_number);

}  // namespace quorvane::linux_seam
