// The one secret text type: every buffer that held the secret is zero when released, and moves
// leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sign_lib/common/secret_text.hpp"

namespace {

using sign_lib::SecretText;
using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes>* released = nullptr;
void record_release(const unsigned char* data, std::size_t size) {
  if (released != nullptr) released->emplace_back(data, data + size);
}

class SecretTextReleases : public ::testing::Test {
 protected:
  void SetUp() override {
    released = &released_;
    SecretText::set_release_observer(record_release);
  }
  void TearDown() override {
    SecretText::set_release_observer(nullptr);
    released = nullptr;
  }
  std::vector<Bytes> released_;
};

// The storage a std::string owns, beyond its size too.
bool storage_is_zero(const std::string& text) {
  return std::all_of(text.data(), text.data() + text.capacity(), [](char c) { return c == 0; });
}

TEST_F(SecretTextReleases, EveryBufferIsZeroWhenReleasedAndMovesLeaveNoneBehind) {
  {
    SecretText pin("4821");
    SecretText copy = pin;
    SecretText moved = std::move(pin);
    EXPECT_TRUE(pin.empty());
    EXPECT_EQ(moved.view(), "4821");
    EXPECT_EQ(copy, moved);
    SecretText assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.view(), "4821");
  }
  // Two buffers were made (the text and its copy); two were released, both zero.
  ASSERT_EQ(released_.size(), 2u);
  for (const auto& bytes : released_) EXPECT_EQ(bytes, Bytes(5, 0));
}

TEST_F(SecretTextReleases, TextsWithNulBytesKeepTheirLength) {
  const SecretText pin(std::string_view("a\0b", 3));
  EXPECT_EQ(pin.size(), 3u);
  EXPECT_EQ(pin.view(), std::string_view("a\0b", 3));
}

TEST(SecretTextFromString, TakingAStringWipesItsStorage) {
  // A short text sits in the string's own storage, which a move would leave as it is.
  for (const std::string& original : {std::string("1234"), std::string(100, '7')}) {
    std::string text = original;
    SecretText pin(std::move(text));
    EXPECT_EQ(pin.view(), original);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(storage_is_zero(text));
  }
}

TEST(SecretTextFromString, WipeClearsShortAndLongStrings) {
  for (std::string text : {std::string("98765"), std::string(300, 'x')}) {
    sign_lib::wipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(storage_is_zero(text));
  }
}

TEST(SecretTextFromString, AppendingKeepsTheTextAcrossGrowth) {
  std::string line;
  for (int i = 0; i < 100; ++i) sign_lib::append_wiping(line, "1234");
  EXPECT_EQ(line.size(), 400u);
  EXPECT_EQ(line.substr(396), "1234");
}

}  // namespace
