#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sign_lib/common/openssl_ptr.hpp"
#include "sign_lib/common/result.hpp"
#include "sign_lib/tokens/der_names.hpp"

// Reading the certificates found on tokens.
namespace sign_lib::tokens {

// A parsed certificate with its names as encoded, also where OpenSSL refuses them.
class Certificate {
 public:
  explicit Certificate(X509Ptr x509, X509NamePtr issuer = nullptr, X509NamePtr subject = nullptr)
      : x509_(std::move(x509)), issuer_(std::move(issuer)), subject_(std::move(subject)) {}
  X509* get() const { return x509_.get(); }
  const X509_NAME* issuer() const {
    return issuer_ ? issuer_.get() : X509_get_issuer_name(x509_.get());
  }
  const X509_NAME* subject() const {
    return subject_ ? subject_.get() : X509_get_subject_name(x509_.get());
  }

 private:
  X509Ptr x509_;
  X509NamePtr issuer_;  // set only when the names were read apart
  X509NamePtr subject_;
};

// One DER X.509 certificate from the start of `der` (bytes after it are ignored), or the
// parser's error text. Names with values OpenSSL refuses are read apart (tokens/der_names).
Result<Certificate> parse_certificate_der(std::span<const std::uint8_t> der);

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
