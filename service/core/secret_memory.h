// Storage for key material. Whatever holds a private key, in any form (Base64, hex, bytes, a
// control text that carries it), lives in memory that is overwritten before it is handed back, so
// no copy of a key outlives the tunnel it belonged to, not even in freed heap blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quorvane::core {

// Zeros `size` bytes in a way the compiler may not drop as a dead store.
void WipeMemory(void* data, std::size_t size);

// std::allocator that wipes every block before releasing it, including the blocks a container
// leaves behind when it grows.
template <typename T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* block, std::size_t count) noexcept {
    WipeMemory(block, count * sizeof(T));
    std::allocator<T>().deallocate(block, count);
  }

  template <typename U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// Text in wiped storage. Unlike a string it has no inline buffer inside the object (which a
// string's destructor would leave as it is), so every byte it ever held is wiped.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) { Append(text); }
  ~SecretText() { Clear(); }
  SecretText(SecretText&&) noexcept = default;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  void Reserve(std::size_t size) { chars_.reserve(size); }
  void Append(std::string_view text) { chars_.insert(chars_.end(), text.begin(), text.end()); }
  void Append(char c) { chars_.push_back(c); }
  // Wipes what it held; the storage stays for reuse.
  void Clear();

  std::string_view view() const { return {chars_.data(), chars_.size()}; }
  std::size_t size() const { return chars_.size(); }
  bool empty() const { return chars_.empty(); }

 private:
  std::vector<char, WipingAllocator<char>> chars_;
};

}  // namespace quorvane::core
