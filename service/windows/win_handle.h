// Owners for the Win32 resources the service host acquires: kernel handles, LocalAlloc'd memory
// (security descriptors) and terminal-services buffers. Each releases exactly once.
#pragma once

#include <windows.h>
#include <wtsapi32.h>

#include <memory>
#include <utility>

namespace quorvane::windows_host {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  // Creation calls report failure either as null or as INVALID_HANDLE_VALUE; both mean "none".
  explicit UniqueHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~UniqueHandle() { reset(); }

  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

struct WtsFreeDeleter {
  void operator()(void* memory) const { WTSFreeMemory(memory); }
};
using WtsMemory = std::unique_ptr<void, WtsFreeDeleter>;

}  // namespace quorvane::windows_host
