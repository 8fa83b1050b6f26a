#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

namespace sign_lib {

// A secret text (a PIN) in a heap buffer of its own, overwritten with zeros before it is
// released. A move hands the buffer over, so no bytes stay behind in the moved-from object (a
// short std::string would keep them in its own storage); a copy makes a new buffer. The text is
// followed by a NUL byte and may itself contain NUL bytes.
class SecretText {
 public:
  SecretText() = default;
  SecretText(std::string_view text);
  SecretText(const char* text) : SecretText(std::string_view(text)) {}
  SecretText(const std::string& text) : SecretText(std::string_view(text)) {}
  // Takes the text over and wipes the source string.
  SecretText(std::string&& text);
  SecretText(const SecretText& other) : SecretText(other.view()) {}
  SecretText& operator=(const SecretText& other);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText() { release(); }

  std::string_view view() const { return {data_ != nullptr ? data_ : "", size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // For the PKCS#11 calls, which take a non-const pointer.
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(data_); }

  bool operator==(const SecretText& other) const { return view() == other.view(); }

  // Tests watch releases through this hook: it sees each buffer (the text and its NUL) just
  // before it is freed.
  using ReleaseObserver = void (*)(const unsigned char* data, std::size_t size);
  static void set_release_observer(ReleaseObserver observer);

 private:
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Overwrites `size` bytes at `data` with zeros and shows them to the release observer; for
// storage that held a secret, just before it is freed.
void wipe_released(void* data, std::size_t size) noexcept;
// Overwrites `size` bytes at `data` with zeros.
void wipe_bytes(void* data, std::size_t size) noexcept;

// An allocator whose storage is overwritten with zeros before it is freed, for buffers that may
// hold a secret among other text (a page's message, its parsed values). Growth moves the text to
// new storage and frees the old, so no copy stays behind.
template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T))); }
  void deallocate(T* data, std::size_t count) noexcept {
    wipe_released(data, count * sizeof(T));
    ::operator delete(data);
  }

  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Overwrites a std::string's whole storage (its capacity, which holds what a shorter earlier
// value left) with zeros and empties it.
void wipe(std::string& text);

// The same for any string type (a string with a wiping allocator keeps short texts in itself).
template <class String>
void wipe_string(String& text) {
  text.resize(text.capacity());
  wipe_bytes(text.data(), text.size());
  text.clear();
}

// Appends to a text that holds a secret without leaving a copy behind: when the storage must
// grow, the old storage is wiped before it is released.
void append_wiping(std::string& text, std::string_view more);

}  // namespace sign_lib
