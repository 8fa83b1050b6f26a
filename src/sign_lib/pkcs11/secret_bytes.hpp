#pragma once

#include <cstddef>
#include <string_view>

namespace sign_lib::pkcs11 {

// A copy of a secret (a PIN) handed to a token. The bytes are overwritten with zeros before the
// memory is released, on every path.
class SecretBytes {
 public:
  explicit SecretBytes(std::string_view text);
  ~SecretBytes();
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  unsigned char* data() { return data_; }
  std::size_t size() const { return size_; }

  // Tests watch releases through this hook: it sees the bytes just before they are freed.
  using ReleaseObserver = void (*)(const unsigned char* data, std::size_t size);
  static void set_release_observer(ReleaseObserver observer);

 private:
  unsigned char* data_;
  std::size_t size_;
};

}  // namespace sign_lib::pkcs11
