#include "core/secret_memory.h"

// The one place the core reaches below the standard library: each platform's own wipe, which
// the compiler is bound to keep.
#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>
#endif

namespace quorvane::core {

void WipeMemory(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
#if defined(_WIN32)
  SecureZeroMemory(data, size);
#else
  explicit_bzero(data, size);
#endif
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    Clear();
    chars_ = std::move(other.chars_);
  }
  return *this;
}

void SecretText::Clear() {
  WipeMemory(chars_.data(), chars_.size());
  chars_.clear();
}

}  // namespace quorvane::core
