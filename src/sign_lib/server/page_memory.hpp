#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

namespace sign_lib::server {

// The bytes that the buffers of pages' messages may hold at once, over all connections of one
// server: buffers being read into and messages kept while a request waits. A block larger than
// kSmallPageBlock may take them only up to kLargePageBlocksLimit, so the rest stays free for
// ordinary requests.
inline constexpr std::size_t kPageMemoryLimit = std::size_t{32} << 20;
inline constexpr std::size_t kLargePageBlocksLimit = std::size_t{24} << 20;
inline constexpr std::size_t kSmallPageBlock = std::size_t{16} << 10;
// Blocks of this size and more are mapped from the system on their own, so their memory goes
// back to it when they are freed.
inline constexpr std::size_t kMappedPageBlock = std::size_t{64} << 10;

// The memory of one server's page buffers, charged against the limits above. Its blocks are
// wiped (they may hold a PIN) before they are given back.
class PageMemory {
 public:
  PageMemory() = default;
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;

  // Throws std::length_error when the limit is reached, which the WebSocket layer turns into a
  // failed read (buffer_overflow): the connection ends.
  void* allocate(std::size_t bytes);
  void release(void* data, std::size_t bytes) noexcept;
  std::size_t in_use() const { return used_.load(std::memory_order_relaxed); }

 private:
  bool charge(std::size_t size);

  std::atomic<std::size_t> used_{0};
};

// An allocator of page buffers from one server's page memory, which outlives the buffers.
template <class T>
class PageAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;

  explicit PageAllocator(PageMemory& memory) noexcept : memory_(&memory) {}
  template <class U>
  PageAllocator(const PageAllocator<U>& other) noexcept : memory_(other.memory()) {}

  T* allocate(std::size_t count) { return static_cast<T*>(memory_->allocate(count * sizeof(T))); }
  void deallocate(T* data, std::size_t count) noexcept {
    memory_->release(data, count * sizeof(T));
  }
  PageMemory* memory() const noexcept { return memory_; }

  template <class U>
  bool operator==(const PageAllocator<U>& other) const noexcept {
    return memory_ == other.memory();
  }

 private:
  PageMemory* memory_;
};

}  // namespace sign_lib::server
