#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sign_lib/common/operation_result.hpp"
#include "sign_lib/pkcs11/binding.hpp"

namespace sign_lib::sign {

struct SigningKey {
  CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
  CK_KEY_TYPE key_type = 0;
};

using KeyChoice = OperationResult<SigningKey>;

// Diagnostic text of a CKA_KEY_TYPE value: "KeyType(3)".
std::string key_type_debug(CK_KEY_TYPE key_type);

// The CKA_ID of the first certificate object whose CKA_VALUE equals `der`; nothing when the
// search fails, nothing matches or the match has no (or an empty) CKA_ID.
std::optional<pkcs11::Bytes> certificate_key_id(const pkcs11::Session& session,
                                                std::span<const std::uint8_t> der);

// Chooses the private key: the one whose CKA_ID equals `key_id` when given, else the first
// with CKA_SIGN, else the first usable one.
KeyChoice find_signing_private_key(const pkcs11::Session& session,
                                   const std::optional<pkcs11::Bytes>& key_id);

}  // namespace sign_lib::sign
