// The split-tunnel driver's device, opened for synchronous I/O: each control code completes
// before DeviceIoControl returns.
#pragma once

#include "platform/split_device.h"

namespace quorvane::windows_seam {

class WindowsSplitDevice final : public platform::SplitDevice {
 public:
  platform::DeviceHandle CreateFileW(std::u16string_view path, uint32_t desired_access,
                                     uint32_t share_mode, uint32_t creation_disposition,
                                     uint32_t flags_and_attributes, uint32_t& last_error) override;
  bool DeviceIoControl(platform::DeviceHandle device, uint32_t code, const void* input,
                       uint32_t input_bytes, void* output, uint32_t output_bytes,
                       uint32_t& bytes_returned) override;
  bool CloseHandle(platform::DeviceHandle device) override;
};

}  // namespace quorvane::windows_seam
