// Loops that move an exact byte count over a transport whose calls may move less than asked.
// `io(span)` returns how many bytes it moved; 0 means the transport failed or closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvane::protocol {

template <typename ReadSome>
bool ReadFully(ReadSome&& read_some, std::span<uint8_t> buffer) {
  while (!buffer.empty()) {
    const std::size_t moved = read_some(buffer);
    if (moved == 0 || moved > buffer.size()) return false;
    buffer = buffer.subspan(moved);
  }
  return true;
}

template <typename WriteSome>
bool WriteFully(WriteSome&& write_some, std::span<const uint8_t> data) {
  while (!data.empty()) {
    const std::size_t moved = write_some(data);
    if (moved == 0 || moved > data.size()) return false;
    data = data.subspan(moved);
  }
  return true;
}

}  // namespace quorvane::protocol
