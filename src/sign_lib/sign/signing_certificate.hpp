#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sign_lib/common/operation_result.hpp"
#include "sign_lib/pkcs11/driver_scan.hpp"

namespace sign_lib::sign {

// The certificate's DER in base64 as data; every failure text is in both lists.
using CertificateStep = OperationResult<std::string>;

// The slot's first certificate whose KeyUsage allows signing (digitalSignature or
// nonRepudiation), read in a read-only session of its own.
CertificateStep find_signing_certificate(const pkcs11::LoadedModule& module,
                                         std::string_view slot_id);

// The text's lines (split at LF, one CR before the LF removed) not starting with "-----".
std::vector<std::string_view> pem_body_lines(std::string_view text);

}  // namespace sign_lib::sign
