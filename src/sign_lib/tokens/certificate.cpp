/*
 * Parses token certificates with OpenSSL and answers what the signing and listing code asks:
 * whether KeyUsage allows signing, and the digits or common name of a subject attribute. When
 * OpenSSL rejects a certificate, or its names hold tagged values, set_names_aside reads the names
 * apart and the rest is parsed again. The Certificate then serves the separately read names.
 */
#include "sign_lib/tokens/certificate.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <limits>

#include "sign_lib/common/text.hpp"
#include "sign_lib/tokens/certificate_texts.hpp"
#include "sign_lib/tokens/ck_text.hpp"

namespace sign_lib::tokens {
namespace {

// The value of the first attribute of the dotted type when it is a UTF8, Numeric, Printable or
// IA5 string with valid UTF-8 content; only that first attribute counts.
std::optional<std::string> first_attribute_string(const X509_NAME* subject, std::string_view oid) {
  if (subject == nullptr) return std::nullopt;
  for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    if (oid_text(X509_NAME_ENTRY_get_object(entry)) != oid) continue;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    switch (ASN1_STRING_type(value)) {
      case V_ASN1_UTF8STRING:
      case V_ASN1_NUMERICSTRING:
      case V_ASN1_PRINTABLESTRING:
      case V_ASN1_IA5STRING:
        break;
      default:
        return std::nullopt;
    }
    std::string content(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                        ASN1_STRING_length(value));
    if (!text::is_valid_utf8(content)) return std::nullopt;
    return content;
  }
  return std::nullopt;
}

}  // namespace

Result<Certificate> parse_certificate_der(std::span<const std::uint8_t> der) {
  // Clearing first keeps an error left by earlier OpenSSL calls from becoming this parse's reason.
  ERR_clear_error();
  const unsigned char* p = der.data();
  long length =
      static_cast<long>(std::min<std::size_t>(der.size(), std::numeric_limits<long>::max()));
  X509Ptr certificate(d2i_X509(nullptr, &p, length));
  // A certificate OpenSSL accepts still goes down the set-aside path when names_hold_tagged_values
  // finds tagged values in it.
  if (certificate && !names_hold_tagged_values(der)) return Certificate(std::move(certificate));
  unsigned long code = ERR_get_error();
  char reason[256] = "not a DER X.509 certificate";
  // The fixed text stands when OpenSSL left no error code.
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  // OpenSSL refuses names that the texts still render (any value type, invalid UTF-8), and
  // reads tagged values as strings: such a certificate is parsed again with its names read apart.
  if (auto aside = set_names_aside(der)) {
    const unsigned char* q = aside->der.data();
    X509Ptr rest(d2i_X509(nullptr, &q, static_cast<long>(aside->der.size())));
    if (rest) {
      ERR_clear_error();
      return Certificate(std::move(rest), std::move(aside->issuer), std::move(aside->subject));
    }
  }
  ERR_clear_error();
  // When the set-aside parse also fails, the reason reported is the first parse's.
  return Result<Certificate>::fail(reason);
}

bool has_signing_key_usage(const X509* certificate) {
  int position = X509_get_ext_by_NID(certificate, NID_key_usage, -1);
  // A missing KeyUsage extension, or one found a second time after position, counts as no signing
  // permission.
  if (position < 0 || X509_get_ext_by_NID(certificate, NID_key_usage, position) >= 0) {
    return false;
  }
  Asn1BitStringPtr usage(
      static_cast<ASN1_BIT_STRING*>(X509V3_EXT_d2i(X509_get_ext(certificate, position))));
  if (!usage) return false;
  // Bit 0 is digitalSignature and bit 1 is nonRepudiation in the X.509 KeyUsage bit string.
  return ASN1_BIT_STRING_get_bit(usage.get(), 0) == 1 ||
         ASN1_BIT_STRING_get_bit(usage.get(), 1) == 1;
}

std::optional<std::string> subject_attr_digits(const X509_NAME* subject, std::string_view oid) {
  auto value = first_attribute_string(subject, oid);
  if (!value) return std::nullopt;
  std::string digits;
  for (char c : *value) {
    // Non-digits are dropped rather than rejected, so "12-34 A" gives "1234".
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits.empty()) return std::nullopt;
  return digits;
}

std::optional<std::string> subject_common_name(const X509_NAME* subject) {
  auto value = first_attribute_string(subject, "2.5.4.3");
  if (!value) return std::nullopt;
  std::string cleaned = drop_controls_and_trim(*value);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

}  // namespace sign_lib::tokens
