#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sign_lib/common/operation_result.hpp"
#include "sign_lib/sign/slot_lookup.hpp"

namespace sign_lib::sign {

// The certificate's DER in base64 as data; every failure text is in both lists.
using CertificateStep = OperationResult<std::string>;

// The slot's first certificate whose KeyUsage allows signing (digitalSignature or
// nonRepudiation), read in a read-only session of its own. `slot_id` is the slot's text as the
// request gave it, for the messages.
CertificateStep find_signing_certificate(const FoundSlot& slot, std::string_view slot_id);

// The text's lines (split at LF, one CR before the LF removed) not starting with "-----".
std::vector<std::string_view> pem_body_lines(std::string_view text);

}  // namespace sign_lib::sign
