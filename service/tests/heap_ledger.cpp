#include "heap_ledger.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace quorvane::testing {
namespace {

// In front of every block: where the allocation really starts, its size and its place in the
// ledger's list. 32 bytes, so the block behind it keeps the default new alignment.
struct alignas(16) Header {
  void* start;
  std::size_t size;
  Header* next;  // in the ledger's list, or null
  bool listed;
  bool released;
};
static_assert(sizeof(Header) == 32);

constexpr int kFreshByte = 0xA5;

std::mutex g_mutex;  // constant-initialised: usable before main
bool g_recording = false;
Header* g_blocks = nullptr;

void* Allocate(std::size_t size, std::size_t alignment) {
  if (alignment < alignof(Header)) alignment = alignof(Header);
  // The header sits right before the block; the block starts on `alignment`.
  const std::size_t front = (sizeof(Header) + alignment - 1) / alignment * alignment;
  void* start =
      std::aligned_alloc(alignment, (front + size + alignment - 1) / alignment * alignment);
  if (start == nullptr) return nullptr;
  auto* block = static_cast<std::byte*>(start) + front;
  auto* header = reinterpret_cast<Header*>(block) - 1;
  *header = Header{start, size, nullptr, false, false};
  std::lock_guard lock(g_mutex);
  if (g_recording) {
    header->listed = true;
    header->next = g_blocks;
    g_blocks = header;
    // Whatever the memory held before (another owner's bytes, released before the ledger
    // opened) must not show through where the new owner writes nothing.
    std::memset(block, kFreshByte, size);
  }
  return block;
}

void Release(void* block) noexcept {
  if (block == nullptr) return;
  auto* header = static_cast<Header*>(block) - 1;
  {
    std::lock_guard lock(g_mutex);
    // Kept exactly as its owner left it, until the ledger goes: released while it was open, or
    // allocated then and released since.
    if (g_recording && !header->listed) {
      header->listed = true;
      header->next = g_blocks;
      g_blocks = header;
    }
    if (header->listed) {
      header->released = true;
      return;
    }
  }
  std::free(header->start);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* block = Allocate(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

HeapLedger::HeapLedger() {
  std::lock_guard lock(g_mutex);
  g_recording = true;
}

HeapLedger::~HeapLedger() {
  Close();
  std::lock_guard lock(g_mutex);
  for (Header* header = g_blocks; header != nullptr;) {
    Header* next = header->next;
    if (header->released) {
      std::free(header->start);
    } else {
      *header = Header{header->start, header->size, nullptr, false, false};  // still someone's
    }
    header = next;
  }
  g_blocks = nullptr;
}

void HeapLedger::Close() {
  std::lock_guard lock(g_mutex);
  g_recording = false;
}

void HeapLedger::ForEachBlock(
    const std::function<void(std::span<const std::byte>, bool released)>& visit) {
  // Not under the lock: `visit` may allocate. Once closed, the list only ever changes its blocks'
  // released marks.
  Header* first = nullptr;
  {
    std::lock_guard lock(g_mutex);
    first = g_blocks;
  }
  for (Header* header = first; header != nullptr; header = header->next) {
    visit({reinterpret_cast<const std::byte*>(header + 1), header->size}, header->released);
  }
}

}  // namespace quorvane::testing

// Every form of operator new and delete goes through the ledger.
void* operator new(std::size_t size) {
  return quorvane::testing::AllocateOrThrow(size, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
}
void* operator new[](std::size_t size) {
  return quorvane::testing::AllocateOrThrow(size, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return quorvane::testing::AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return quorvane::testing::AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return quorvane::testing::Allocate(size, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return quorvane::testing::Allocate(size, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
}
void operator delete(void* block) noexcept {
  quorvane::testing::Release(block);
}
void operator delete[](void* block) noexcept {
  quorvane::testing::Release(block);
}
void operator delete(void* block, std::size_t) noexcept {
  quorvane::testing::Release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  quorvane::testing::Release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  quorvane::testing::Release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  quorvane::testing::Release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  quorvane::testing::Release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  quorvane::testing::Release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  quorvane::testing::Release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  quorvane::testing::Release(block);
}
