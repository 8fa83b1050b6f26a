#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sign_lib/common/openssl_ptr.hpp"

// Certificates whose names OpenSSL refuses (value types outside its string set, invalid UTF-8 or
// UTF-16, odd-length BMPStrings) or reads too leniently (context-specific or constructed value
// tags taken as strings) are read with their names set aside: the names are decoded here,
// attribute by attribute, and the rest of the certificate is left to OpenSSL.
namespace sign_lib::tokens {

struct NamesSetAside {
  std::vector<std::uint8_t> der;  // the certificate with empty issuer and subject names
  X509NamePtr issuer;
  X509NamePtr subject;
};

// Nothing when `der` does not start with a certificate shaped as SEQUENCE { SEQUENCE { [0]?,
// serial, algorithm, issuer, validity, subject, ... }, ... } whose names are well-formed.
std::optional<NamesSetAside> set_names_aside(std::span<const std::uint8_t> der);

// Whether the issuer or subject of the certificate holds an attribute value whose tag is not
// universal and primitive.
bool names_hold_tagged_values(std::span<const std::uint8_t> der);

}  // namespace sign_lib::tokens
