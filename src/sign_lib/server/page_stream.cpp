#include "sign_lib/server/page_stream.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <stdexcept>

namespace sign_lib::server {
namespace {

std::atomic<std::size_t> page_memory{0};

std::size_t page_size() {
  static const std::size_t size = [] {
    long value = ::sysconf(_SC_PAGESIZE);
    return value > 0 ? static_cast<std::size_t>(value) : std::size_t{4096};
  }();
  return size;
}

// What a block of `bytes` takes: mapped blocks are whole pages.
std::size_t block_size(std::size_t bytes) {
  if (bytes < kMappedPageBlock) return bytes;
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

bool charge(std::size_t bytes) {
  const std::size_t limit = bytes <= kSmallPageBlock ? kPageMemoryLimit : kLargePageBlocksLimit;
  std::size_t used = page_memory.load(std::memory_order_relaxed);
  do {
    if (bytes > limit || used > limit - bytes) return false;
  } while (!page_memory.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

// The WebSocket layer's state for one connection. Its read buffer is a private member; an
// explicit instantiation may name it (access is not checked there), which gives a pointer to
// the member without changing the library.
template <auto Member, class Tag>
struct ExposeMember {
  friend constexpr auto member_pointer(Tag) { return Member; }
};
struct WebSocketImplTag {
  friend constexpr auto member_pointer(WebSocketImplTag);
};
template struct ExposeMember<&WebSocket::impl_, WebSocketImplTag>;

}  // namespace

std::size_t page_memory_in_use() { return page_memory.load(std::memory_order_relaxed); }

void* allocate_page_block(std::size_t bytes) {
  const std::size_t size = block_size(bytes);
  if (!charge(size)) throw std::length_error("page memory limit reached");
  if (size < kMappedPageBlock) {
    try {
      return ::operator new(size);
    } catch (...) {
      page_memory.fetch_sub(size, std::memory_order_relaxed);
      throw;
    }
  }
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    page_memory.fetch_sub(size, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  return block;
}

void free_page_block(void* data, std::size_t bytes) noexcept {
  const std::size_t size = block_size(bytes);
  wipe_released(data, bytes);
  if (size < kMappedPageBlock) {
    ::operator delete(data);
  } else {
    ::munmap(data, size);
  }
  page_memory.fetch_sub(size, std::memory_order_relaxed);
}

void wipe_read_buffer(WebSocket& ws, bool everything) {
  auto& impl = ws.*member_pointer(WebSocketImplTag{});
  if (!impl) return;
  auto& buffer = impl->rd_buf;
  if (everything) buffer.consume(buffer.size());
  // Prepared room covers every byte of the storage that holds no unread input.
  for (auto room : buffer.prepare(buffer.capacity() - buffer.size())) {
    wipe_bytes(room.data(), room.size());
  }
}

}  // namespace sign_lib::server
