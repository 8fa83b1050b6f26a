#pragma once

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <vector>

// Checks a token's signature against the public key of a DER certificate: RSA PKCS #1 v1.5
// over a SHA-256 DigestInfo of `hash`, or raw ECDSA (r || s) over `hash`.
namespace test_support {

inline bool verify_token_signature(const std::vector<std::uint8_t>& certificate_der,
                                   const std::vector<std::uint8_t>& hash,
                                   const std::vector<std::uint8_t>& signature) {
  const unsigned char* p = certificate_der.data();
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      d2i_X509(nullptr, &p, static_cast<long>(certificate_der.size())), X509_free);
  if (!certificate) return false;
  EVP_PKEY* key = X509_get0_pubkey(certificate.get());
  if (key == nullptr) return false;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;

  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    // The block must be exactly the DigestInfo prefix and the hash bytes, whatever their length.
    static const std::uint8_t kPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                           0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                           0x01, 0x05, 0x00, 0x04, 0x20};
    std::vector<std::uint8_t> block(std::begin(kPrefix), std::end(kPrefix));
    block.insert(block.end(), hash.begin(), hash.end());
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return false;
    return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), block.data(),
                           block.size()) == 1;
  }

  // r || s to DER
  if (signature.empty() || signature.size() % 2 != 0) return false;
  std::size_t half = signature.size() / 2;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), static_cast<int>(half), nullptr),
                 BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr));
  unsigned char* der = nullptr;
  int der_size = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (der_size <= 0) return false;
  bool ok = EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(der_size), hash.data(),
                            hash.size()) == 1;
  OPENSSL_free(der);
  return ok;
}

}  // namespace test_support
