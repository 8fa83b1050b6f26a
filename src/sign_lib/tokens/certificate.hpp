#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

// Reading the certificates found on tokens.
namespace sign_lib::tokens {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// One DER X.509 certificate from the start of `der` (bytes after it are ignored), or the
// parser's error text.
Result<X509Ptr> parse_certificate_der(std::span<const std::uint8_t> der);

// True when the KeyUsage extension is given once, is readable, and allows digitalSignature or
// nonRepudiation.
bool has_signing_key_usage(const X509* certificate);

// The ASCII digits of the first subject attribute of the dotted type, when that attribute is a
// UTF8, Numeric, Printable or IA5 string of valid UTF-8 holding at least one digit.
std::optional<std::string> subject_attr_digits(const X509_NAME* subject, std::string_view oid);

// The first common name of the subject (same string types), without control characters and
// trimmed; nothing when empty.
std::optional<std::string> subject_common_name(const X509_NAME* subject);

}  // namespace sign_lib::tokens
