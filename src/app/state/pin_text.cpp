#include "app/state/pin_text.hpp"

#include <openssl/crypto.h>
#include <string.h>

#include <algorithm>
#include <string>

namespace app::state {
namespace {

constexpr std::size_t kMinimumCapacity = 32;

}  // namespace

void PinText::assign(std::string_view text) {
  clear();
  grow(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer());
  size_ = text.size();
}

void PinText::clear() {
  if (!buffer_.empty()) OPENSSL_cleanse(buffer_.bytes(), buffer_.size());
  size_ = 0;
}

char* PinText::buffer() {
  if (buffer_.empty()) grow(kMinimumCapacity);
  return reinterpret_cast<char*>(buffer_.bytes());
}

void PinText::grow(std::size_t capacity) {
  capacity = std::max(capacity, kMinimumCapacity);
  if (capacity <= buffer_.size()) return;
  // A buffer of NULs; the text is copied in, and the old buffer wiped as it is released.
  sign_lib::SecretText grown(std::string(capacity, '\0'));
  std::copy_n(buffer_.view().data(), size_, reinterpret_cast<char*>(grown.bytes()));
  buffer_ = std::move(grown);
}

void PinText::take_length() {
  if (buffer_.empty()) {
    size_ = 0;
    return;
  }
  size_ = ::strnlen(buffer_.view().data(), buffer_.size());
  // A field that shortened the text left the rest of the old one behind its end.
  OPENSSL_cleanse(buffer_.bytes() + size_, buffer_.size() - size_);
}

}  // namespace app::state
