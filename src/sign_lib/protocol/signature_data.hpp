#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sign_lib/common/operation_result.hpp"
#include "sign_lib/protocol/protocol.hpp"

namespace sign_lib::protocol {

// The data of a signing answer, texts in base64. Without a page certificate: the slot's signing
// certificate and the signature.
struct SlotSignature {
  std::string certificate;
  std::string signature;
  bool operator==(const SlotSignature&) const = default;
};
// With a page certificate: the signature and the page's request id ("" when it sent none).
struct CertificateSignature {
  std::string signature;
  std::string uuid;
  bool operator==(const CertificateSignature&) const = default;
};
using SignatureData = std::variant<SlotSignature, CertificateSignature>;
using SignatureDataResult = OperationResult<SignatureData>;

// The message of a successful signing, with the slot's certificate and with the page's.
inline constexpr std::string_view kSlotSigningDone = "İmzalama başarılı";
inline constexpr std::string_view kCertificateSigningDone = "Sertifika ile imzalama başarılı";

// The one hash length an RSA key signs: a SHA-256 digest, as its DigestInfo declares.
inline constexpr std::size_t kRsaHashLength = 32;

// The refusal of a hash of `length` bytes for an RSA key; nothing for kRsaHashLength bytes.
std::optional<std::string> rsa_hash_length_error(std::size_t length);

// The key type text of an RSA-PSS certificate (identifier 1.2.840.113549.1.1.10), which the
// listing names by its identifier.
inline constexpr std::string_view kRsaPssKeyType = "UNKNOWN (1.2.840.113549.1.1.10)";

// Whether a certificate of this key type text has an RSA key: "RSA" or RSA-PSS.
bool is_rsa_key_type(std::string_view key_type);

// The signature data object: {"certificate","signature"} or {"signature","uuid"}, in that order.
Json signature_data_json(const SignatureData& data);

// The `signature` response's result: the data as its JSON object, the texts unchanged.
SignatureResult signature_result(const SignatureDataResult& result);

}  // namespace sign_lib::protocol
