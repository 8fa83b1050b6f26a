#pragma once

#include <cstddef>
#include <string_view>

namespace app::state {

// A PIN as the window's fields edit it: a heap buffer of its own, NUL-terminated, overwritten
// with zeros whenever it is emptied, grown (the old storage) or released. A move hands the
// buffer over.
class PinText {
 public:
  PinText() = default;
  explicit PinText(std::string_view text) { assign(text); }
  ~PinText() { release(); }
  PinText(PinText&& other) noexcept;
  PinText& operator=(PinText&& other) noexcept;
  PinText(const PinText&) = delete;
  PinText& operator=(const PinText&) = delete;

  std::string_view view() const { return {data_ ? data_ : "", size_}; }
  bool empty() const { return size_ == 0; }
  void assign(std::string_view text);
  // Zeros the whole buffer and leaves the text empty.
  void clear();

  // For a text field that writes into the buffer: the storage, its size in bytes (text and
  // NUL), growing it with the old contents kept, and the length taken again afterwards.
  char* buffer();
  std::size_t capacity() const { return capacity_; }
  void grow(std::size_t capacity);
  void take_length();

 private:
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace app::state
