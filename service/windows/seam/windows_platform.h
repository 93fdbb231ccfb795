// The seam on Windows: every facility the tunnel logic calls, on the real Win32 calls.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace quorvane::windows_seam {

std::unique_ptr<platform::Platform> MakeWindowsPlatform();

}  // namespace quorvane::windows_seam
