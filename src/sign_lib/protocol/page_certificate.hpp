#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sign_lib/common/text.hpp"

// The certificate a page names to sign with, as it sends it: PEM or bare base64.
namespace sign_lib::protocol {

// The text's lines (split at LF, one CR before the LF removed) not starting with "-----".
std::vector<std::string_view> pem_body_lines(std::string_view text);

// A page's certificate text as DER: the body of a PEM text (one holding
// "-----BEGIN CERTIFICATE-----"), or else the whole text, decoded as strict base64. Nothing when
// it does not decode.
std::optional<text::Bytes> page_certificate_der(std::string_view text);

}  // namespace sign_lib::protocol
