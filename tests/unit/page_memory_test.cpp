// The bound on the memory of one server's page buffers.
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sign_lib/server/page_memory.hpp"

namespace {

using sign_lib::server::kLargePageBlocksLimit;
using sign_lib::server::kPageMemoryLimit;
using sign_lib::server::PageMemory;

// The total limit is exhausted in two stages, 1 MiB blocks up to the large-block allowance and
// then 8 KiB blocks, and each further request throws length_error.
TEST(PageMemory, LargeBlocksLeaveRoomForSmallOnesAndReleasedBlocksComeBack) {
  PageMemory memory;
  constexpr std::size_t kLarge = std::size_t{1} << 20;
  constexpr std::size_t kSmall = std::size_t{8} << 10;
  std::vector<std::pair<void*, std::size_t>> blocks;
  for (std::size_t i = 0; i < kLargePageBlocksLimit / kLarge; ++i) {
    blocks.emplace_back(memory.allocate(kLarge), kLarge);
  }
  EXPECT_THROW(memory.allocate(kLarge), std::length_error);
  // Small blocks still fit after large ones are refused, which shows the large-block limit sits
  // below the total.
  while (memory.in_use() + kSmall <= kPageMemoryLimit) {
    blocks.emplace_back(memory.allocate(kSmall), kSmall);
  }
  EXPECT_THROW(memory.allocate(kSmall), std::length_error);

  // Releasing with the same sizes brings in_use back to zero, and a large block can then be taken
  // again.
  for (auto [data, size] : blocks) memory.release(data, size);
  EXPECT_EQ(memory.in_use(), 0u);
  void* again = memory.allocate(kLarge);
  memory.release(again, kLarge);
}

}  // namespace
