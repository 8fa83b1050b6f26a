#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sign_lib/common/operation_result.hpp"
#include "sign_lib/pkcs11/binding.hpp"
#include "sign_lib/protocol/signature_data.hpp"
#include "sign_lib/sign/key_choice.hpp"

namespace sign_lib::sign {

// DER prefix of a SHA-256 DigestInfo (PKCS #1).
inline constexpr std::uint8_t kSha256DigestInfoPrefix[19] = {
    0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// The DigestInfo declares in its last byte the one hash length an RSA key signs.
static_assert(kSha256DigestInfoPrefix[18] == protocol::kRsaHashLength);

// Signature in base64 as data; never adds messages.
using SignatureStep = OperationResult<std::string>;

// Diagnostic text of a mechanism list: ["Mechanism(1)", "Mechanism(4161)"].
std::string mechanism_list_debug(std::span<const CK_MECHANISM_TYPE> mechanisms);

// CKM_RSA_PKCS over DigestInfo(SHA-256) || hash; logs the slot's mechanisms first. A hash of
// another length is refused before the token is asked.
SignatureStep sign_rsa_pkcs1_sha256(const pkcs11::Context& context, const pkcs11::Session& session,
                                    const SigningKey& key, std::span<const std::uint8_t> hash);

// CKM_ECDSA over the raw hash; the token's r || s.
SignatureStep sign_ecdsa(const pkcs11::Session& session, const SigningKey& key,
                         std::span<const std::uint8_t> hash);

}  // namespace sign_lib::sign
