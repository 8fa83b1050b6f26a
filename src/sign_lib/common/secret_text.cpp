/*
 * Keeps a secret text in a heap buffer of its own and wipes every buffer it releases. Constructors
 * copy into a fresh buffer, moves hand the pointer over, and release() zeros the text and its NUL
 * before delete[]. Each wiped region is also passed to one process-wide observer hook, which is
 * stored atomically.
 */
#include "sign_lib/common/secret_text.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <utility>

namespace sign_lib {
namespace {
std::atomic<SecretText::ReleaseObserver> release_observer{nullptr};
}

SecretText::SecretText(std::string_view text)
    : data_(new char[text.size() + 1]), size_(text.size()) {
  std::memcpy(data_, text.data(), text.size());
  data_[size_] = '\0';
}

// Copies from a view first, then zeros the source string, so the bytes remain only in the new
// buffer.
SecretText::SecretText(std::string&& text) : SecretText(std::string_view(text)) { wipe(text); }

SecretText& SecretText::operator=(const SecretText& other) {
  // Builds a temporary copy and moves it in; the move assignment releases and wipes the old
  // buffer.
  if (this != &other) *this = SecretText(other);
  return *this;
}

SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void wipe_bytes(void* data, std::size_t size) noexcept { OPENSSL_cleanse(data, size); }

void wipe_released(void* data, std::size_t size) noexcept {
  wipe_bytes(data, size);
  if (auto observer = release_observer.load()) {
    observer(static_cast<const unsigned char*>(data), size);
  }
}

void SecretText::release() noexcept {
  if (data_ == nullptr) return;
  wipe_released(data_, size_ + 1);
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

void SecretText::set_release_observer(ReleaseObserver observer) { release_observer = observer; }

void wipe(std::string& text) { wipe_string(text); }

void append_wiping(std::string& text, std::string_view more) {
  if (text.size() + more.size() > text.capacity()) {
    std::string grown;
    // Doubles the needed size so that later appends seldom move the secret again.
    grown.reserve(2 * (text.size() + more.size()));
    grown.append(text);
    wipe(text);
    text.swap(grown);
  }
  text.append(more);
}

}  // namespace sign_lib
