#include "app/state/pin_text.hpp"

#include <string.h>

#include <algorithm>
#include <utility>

namespace app::state {
namespace {

constexpr std::size_t kMinimumCapacity = 32;

}  // namespace

PinText::PinText(PinText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PinText& PinText::operator=(PinText&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void PinText::assign(std::string_view text) {
  clear();
  grow(text.size() + 1);
  std::copy(text.begin(), text.end(), data_);
  data_[text.size()] = '\0';
  size_ = text.size();
}

void PinText::clear() {
  if (data_) ::explicit_bzero(data_, capacity_);
  size_ = 0;
}

char* PinText::buffer() {
  if (!data_) grow(kMinimumCapacity);
  return data_;
}

void PinText::grow(std::size_t capacity) {
  capacity = std::max(capacity, kMinimumCapacity);
  if (capacity <= capacity_) return;
  char* grown = new char[capacity]();
  if (data_) std::copy(data_, data_ + capacity_, grown);
  release();
  data_ = grown;
  capacity_ = capacity;
  size_ = ::strnlen(data_, capacity_);
}

void PinText::take_length() { size_ = data_ ? ::strnlen(data_, capacity_ - 1) : 0; }

void PinText::release() noexcept {
  if (!data_) return;
  ::explicit_bzero(data_, capacity_);
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace app::state
