/*
 * Builds the data of a signing answer. It checks an RSA hash length against the single allowed
 * SHA-256 size and tells whether a key type text is an RSA one. It also turns a SignatureData
 * variant into the JSON object carried by the signature response.
 */
#include "sign_lib/protocol/signature_data.hpp"

#include <fmt/format.h>

#include "sign_lib/common/overloaded.hpp"

namespace sign_lib::protocol {

std::optional<std::string> rsa_hash_length_error(std::size_t length) {
  if (length == kRsaHashLength) return std::nullopt;
  return fmt::format(
      "RSA anahtarıyla imzalanacak hash {} bayt (SHA-256) olmalı; gelen hash {} bayt.",
      kRsaHashLength, length);
}

bool is_rsa_key_type(std::string_view key_type) {
  return key_type == "RSA" || key_type == kRsaPssKeyType;
}

Json signature_data_json(const SignatureData& data) {
  return std::visit(
      Overloaded{
          [](const SlotSignature& slot) {
            return Json{{"certificate", slot.certificate}, {"signature", slot.signature}};
          },
          [](const CertificateSignature& page) {
            return Json{{"signature", page.signature}, {"uuid", page.uuid}};
          },
      },
      data);
}

SignatureResult signature_result(const SignatureDataResult& result) {
  // Data starts absent, so a failed signing keeps null data while its messages and errors pass
  // through as they are.
  SignatureResult out{std::nullopt, result.messages, result.errors};
  if (result.data) out.data = signature_data_json(*result.data);
  return out;
}

}  // namespace sign_lib::protocol
