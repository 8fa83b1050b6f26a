#pragma once

#include <cstddef>
#include <string_view>

#include "sign_lib/common/secret_text.hpp"

namespace app::state {

// A PIN as the window's fields edit it: the text at the start of a NUL-filled secret buffer,
// which a text field writes into directly. The buffer is overwritten with zeros whenever the text
// is emptied, behind the text's end whenever its length is taken again, and on release (growing
// releases the old buffer).
class PinText {
 public:
  PinText() = default;
  explicit PinText(std::string_view text) { assign(text); }

  std::string_view view() const { return buffer_.view().substr(0, size_); }
  bool empty() const { return size_ == 0; }
  void assign(std::string_view text);
  // Zeros the whole buffer and leaves the text empty.
  void clear();
  // A copy of the text to hand over.
  sign_lib::SecretText secret() const { return sign_lib::SecretText(view()); }

  // For a text field that writes into the buffer: the storage, its size in bytes (text and
  // NUL), growing it with the text kept, and the length taken again afterwards.
  char* buffer();
  std::size_t capacity() const { return buffer_.size(); }
  void grow(std::size_t capacity);
  void take_length();

 private:
  sign_lib::SecretText buffer_;
  std::size_t size_ = 0;
};

}  // namespace app::state
