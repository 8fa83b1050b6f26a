#pragma once

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "sign_lib/common/openssl_ptr.hpp"

// Checks a token's signature against the public key of a DER certificate: RSA PKCS #1 v1.5
// over a SHA-256 DigestInfo of `hash`, or raw ECDSA (r || s) over `hash`.
namespace test_support {

inline bool verify_token_signature(const std::vector<std::uint8_t>& certificate_der,
                                   const std::vector<std::uint8_t>& hash,
                                   const std::vector<std::uint8_t>& signature) {
  const unsigned char* p = certificate_der.data();
  sign_lib::X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(certificate_der.size())));
  if (!certificate) return false;
  EVP_PKEY* key = X509_get0_pubkey(certificate.get());
  if (key == nullptr) return false;
  sign_lib::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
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
  sign_lib::EcdsaSigPtr sig(ECDSA_SIG_new());
  ECDSA_SIG_set0(sig.get(), BN_bin2bn(signature.data(), static_cast<int>(half), nullptr),
                 BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr));
  unsigned char* encoded = nullptr;
  int der_size = i2d_ECDSA_SIG(sig.get(), &encoded);
  sign_lib::OsslBytes der(encoded);
  if (der_size <= 0) return false;
  return EVP_PKEY_verify(ctx.get(), der.get(), static_cast<std::size_t>(der_size), hash.data(),
                         hash.size()) == 1;
}

}  // namespace test_support
