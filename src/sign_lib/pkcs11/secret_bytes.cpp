/*
 * SecretBytes holds a heap copy of the text plus a trailing zero byte; the destructor wipes all
 * size + 1 bytes, shows them to any set observer, then frees them.
 */
#include "sign_lib/pkcs11/secret_bytes.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>

namespace sign_lib::pkcs11 {
namespace {
// Atomic, so setting and reading the hook from different threads do not race.
std::atomic<SecretBytes::ReleaseObserver> release_observer{nullptr};
}

SecretBytes::SecretBytes(std::string_view text)
    : data_(new unsigned char[text.size() + 1]), size_(text.size()) {
  std::memcpy(data_, text.data(), text.size());
  data_[size_] = 0;
}

SecretBytes::~SecretBytes() {
  OPENSSL_cleanse(data_, size_ + 1);
  if (auto observer = release_observer.load()) observer(data_, size_ + 1);
  delete[] data_;
}

void SecretBytes::set_release_observer(ReleaseObserver observer) { release_observer = observer; }

}  // namespace sign_lib::pkcs11
