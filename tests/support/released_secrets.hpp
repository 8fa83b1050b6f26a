#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sign_lib/common/secret_text.hpp"

// Records every secret-text buffer released while it lives, as the bytes were just before the
// memory was freed.
//
//   ReleasedSecrets secrets;
//   ... code that copies a PIN ...
//   for (const auto& bytes : secrets.released()) EXPECT_TRUE(ReleasedSecrets::all_zero(bytes));
namespace test_support {

class ReleasedSecrets {
 public:
  using Bytes = std::vector<std::uint8_t>;

  ReleasedSecrets() {
    active() = &released_;
    sign_lib::SecretText::set_release_observer(record);
  }
  ~ReleasedSecrets() {
    sign_lib::SecretText::set_release_observer(nullptr);
    active() = nullptr;
  }
  ReleasedSecrets(const ReleasedSecrets&) = delete;
  ReleasedSecrets& operator=(const ReleasedSecrets&) = delete;

  const std::vector<Bytes>& released() const { return released_; }
  void clear() { released_.clear(); }

  static bool all_zero(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
  }

 private:
  static std::vector<Bytes>*& active() {
    static std::vector<Bytes>* current = nullptr;
    return current;
  }
  static void record(const unsigned char* data, std::size_t size) {
    if (active() != nullptr) active()->emplace_back(data, data + size);
  }

  std::vector<Bytes> released_;
};

}  // namespace test_support

using test_support::ReleasedSecrets;
