// Certificates as a token holds them: the DER name decoder and every text made from a
// certificate, which must be UTF-8 since it travels in JSON.

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "require.hpp"
#include "sign_lib/common/text.hpp"
#include "sign_lib/tokens/certificate.hpp"
#include "sign_lib/tokens/certificate_texts.hpp"
#include "sign_lib/tokens/der_names.hpp"

namespace tokens = sign_lib::tokens;

namespace {

// Aborts through require, so the fuzzer keeps the input, when a produced text is not valid UTF-8.
void require_text(const std::string& text) {
  require(sign_lib::text::is_valid_utf8(text), "a certificate text is UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> der(data, size);
  // The result is unused; the call is made on every input to run the decoder over arbitrary bytes.
  tokens::names_hold_tagged_values(der);
  // When set_names_aside yields names, both the issuer and subject texts are checked, before the
  // full parse is attempted.
  if (auto aside = tokens::set_names_aside(der)) {
    require_text(tokens::name_to_text(aside->issuer.get()));
    require_text(tokens::name_to_text(aside->subject.get()));
  }
  auto certificate = tokens::parse_certificate_der(der);
  // Inputs that do not parse as a certificate end here without further checks.
  if (!certificate) return 0;
  X509* x509 = certificate.value().get();
  const X509_NAME* subject = certificate.value().subject();
  require_text(tokens::name_to_text(subject));
  require_text(tokens::name_to_text(certificate.value().issuer()));
  require_text(tokens::time_to_text(X509_get0_notAfter(x509)));
  require_text(tokens::key_type_text(x509));
  // The result is unused; only the call on the parsed certificate matters.
  tokens::has_signing_key_usage(x509);
  // Absent values become an empty text, which always passes the UTF-8 check.
  require_text(tokens::subject_common_name(subject).value_or(""));
  require_text(tokens::subject_attr_digits(subject, "2.5.4.97").value_or(""));
  require_text(tokens::subject_attr_digits(subject, "2.5.4.5").value_or(""));
  return 0;
}
