#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sign_lib/common/operation_result.hpp"
#include "sign_lib/common/text.hpp"
#include "sign_lib/sign/slot_lookup.hpp"

namespace sign_lib::sign {

// The certificate's DER in base64 as data; every failure text is in both lists.
using CertificateStep = OperationResult<std::string>;

// The slot's first certificate whose KeyUsage allows signing (digitalSignature or
// nonRepudiation), read in a read-only session of its own; with `wanted`, the first such
// certificate whose DER is `wanted`, and when the slot's signing certificates are all others,
// only the error "Gönderilen sertifika bu slot ile eşleşmiyor (id: N)". `slot_id` is the slot's
// text as the request gave it, for the messages.
CertificateStep find_signing_certificate(const FoundSlot& slot, std::string_view slot_id,
                                         const std::optional<text::Bytes>& wanted = std::nullopt);

}  // namespace sign_lib::sign
