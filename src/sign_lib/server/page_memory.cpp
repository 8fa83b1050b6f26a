/*
 * Backs page buffers with memory charged against one atomic counter. Blocks smaller than
 * kMappedPageBlock come from operator new. Larger ones get an anonymous mapping of their own,
 * rounded up to whole pages. Every block is wiped before it is freed.
 */
#include "sign_lib/server/page_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <stdexcept>

#include "sign_lib/common/secret_text.hpp"

namespace sign_lib::server {
namespace {

std::size_t page_size() {
  const long value = ::sysconf(_SC_PAGESIZE);
  // Falls back to 4096 when sysconf reports no usable size.
  return value > 0 ? static_cast<std::size_t>(value) : std::size_t{4096};
}

// What a block of `bytes` takes: mapped blocks are whole pages.
std::size_t block_size(std::size_t bytes) {
  if (bytes < kMappedPageBlock) return bytes;
  const std::size_t page = page_size();
  // Example: with 4096-byte pages, a request for 70000 bytes takes 73728 (18 pages). That rounded
  // size is charged and later unmapped.
  return (bytes + page - 1) / page * page;
}

}  // namespace

bool PageMemory::charge(std::size_t bytes) {
  // Blocks up to kSmallPageBlock may fill the whole limit. Larger blocks may be added only while
  // the total stays within kLargePageBlocksLimit. The test is written as `used > limit - bytes` so
  // it cannot overflow. A failed compare-exchange reloads the current total and tests again.
  const std::size_t limit = bytes <= kSmallPageBlock ? kPageMemoryLimit : kLargePageBlocksLimit;
  std::size_t used = used_.load(std::memory_order_relaxed);
  do {
    if (bytes > limit || used > limit - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

void* PageMemory::allocate(std::size_t bytes) {
  const std::size_t size = block_size(bytes);
  if (!charge(size)) throw std::length_error("page memory limit reached");
  if (size < kMappedPageBlock) {
    try {
      return ::operator new(size);
    } catch (...) {
      // The charge is undone when allocation fails, so the counter keeps matching the blocks that
      // are live.
      used_.fetch_sub(size, std::memory_order_relaxed);
      throw;
    }
  }
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    used_.fetch_sub(size, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  return block;
}

void PageMemory::release(void* data, std::size_t bytes) noexcept {
  const std::size_t size = block_size(bytes);
  wipe_released(data, bytes);
  if (size < kMappedPageBlock) {
    ::operator delete(data);
  } else {
    ::munmap(data, size);
  }
  // The block is uncharged only after it has been wiped and freed.
  used_.fetch_sub(size, std::memory_order_relaxed);
}

}  // namespace sign_lib::server
