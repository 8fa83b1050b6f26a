#include "sign_lib/sign/worker_sign.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "sign_lib/common/text.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/protocol/page_certificate.hpp"
#include "sign_lib/sign/key_choice.hpp"
#include "sign_lib/sign/login.hpp"
#include "sign_lib/sign/signers.hpp"
#include "sign_lib/sign/signing_certificate.hpp"
#include "sign_lib/sign/slot_lookup.hpp"
#include "sign_lib/tokens/certificate.hpp"
#include "sign_lib/tokens/certificate_texts.hpp"

namespace sign_lib::sign {
namespace {

using protocol::SignatureDataResult;

constexpr const char* kTarget = "sign_lib";

// Signs with the chosen key by its type; nothing when the type is not supported.
std::optional<SignatureStep> sign_by_key_type(const LoggedInSession& login, const SigningKey& key,
                                              std::span<const std::uint8_t> hash) {
  switch (key.key_type) {
    case CKK_RSA:
      IW_LOG_INFO(kTarget, "RSA algosu tespit edildi, RSA ile imzalanıyor");
      return sign_rsa_pkcs1_sha256(login.context(), login.session(), key, hash);
    case CKK_EC:
      IW_LOG_INFO(kTarget, "EC algosu tespit edildi, ECDSA ile imzalanıyor");
      return sign_ecdsa(login.session(), key, hash);
    default:
      return std::nullopt;
  }
}

// The refusal of a hash the certificate's key cannot sign: an RSA key signs only a SHA-256
// digest. Nothing when the certificate does not parse.
std::optional<std::string> hash_refusal(std::span<const std::uint8_t> certificate_der,
                                        std::span<const std::uint8_t> hash) {
  auto refusal = protocol::rsa_hash_length_error(hash.size());
  if (!refusal) return std::nullopt;
  auto certificate = tokens::parse_certificate_der(certificate_der);
  if (!certificate ||
      !protocol::is_rsa_key_type(tokens::key_type_text(certificate.value().get()))) {
    return std::nullopt;
  }
  return refusal;
}

// The DER of the certificate a lookup found; empty when it found none.
pkcs11::Bytes found_der(const CertificateStep& certificate) {
  if (!certificate.data) return {};
  return text::base64_decode_strict(*certificate.data).value_or(pkcs11::Bytes{});
}

}  // namespace

SignatureDataResult worker_sign(const protocol::request::Sign& request) {
  auto hash = text::hex_decode(text::trim_unicode(request.hash_hex));
  if (!hash) {
    return SignatureDataResult::failure(
        {}, {fmt::format("Hash hex olarak çözülemedi: {}", hash.error())});
  }
  auto scan = pkcs11::global_pkcs11_scan();
  if (!scan.data || scan.data->empty()) return SignatureDataResult::texts_of(scan);
  return sign_with_modules(*scan.data, request, hash.value());
}

// One sequence for both paths: slot, login, the slot's signing certificate (the page's one when
// it sent one), the key that belongs to the certificate, the signature. The slot is looked up
// once. A hash an RSA key cannot sign has the certificate read before the login, so it is refused
// without a PIN try; a lookup that fails then is tried again after the login. Every step that
// fails answers with its own texts; the session logs out and closes when the sequence ends,
// whatever the outcome.
SignatureDataResult sign_with_modules(std::span<const pkcs11::LoadedModule> modules,
                                      const protocol::request::Sign& request,
                                      std::span<const std::uint8_t> hash) {
  using R = SignatureDataResult;
  std::optional<pkcs11::Bytes> page_der;
  if (request.certificate) {
    page_der = protocol::page_certificate_der(*request.certificate);
    if (!page_der) return R::failure({}, {"Sertifika Base64 formatına çevrilemedi"});
  }

  auto slot = find_module_for_slot(modules, request.slot_id);
  if (!slot.data) return R::texts_of(slot);
  std::optional<CertificateStep> certificate;
  if (hash.size() != protocol::kRsaHashLength) {
    certificate = find_signing_certificate(*slot.data, request.slot_id, page_der);
    if (auto refusal = hash_refusal(page_der ? *page_der : found_der(*certificate), hash)) {
      return R::failure({}, {std::move(*refusal)});
    }
  }

  auto login = open_session_and_login(slot, request.pin.view());
  if (!login.data) return R::texts_of(login);
  // Read now, or again when the read before the login found nothing: a token may show its
  // certificates only to a logged-in user.
  if (!certificate || !certificate->data) {
    certificate = find_signing_certificate(*slot.data, request.slot_id, page_der);
    if (!certificate->data) return R::texts_of(*certificate);
  }
  const pkcs11::Bytes slot_der = found_der(*certificate);

  const pkcs11::Session& session = login.data->session();
  auto choice = find_signing_private_key(session, certificate_key_id(session, slot_der));
  if (!choice.data) return R::texts_of(choice);
  auto signature = sign_by_key_type(*login.data, *choice.data, hash);
  if (!signature) {
    return R::failure(choice.messages, {fmt::format("Desteklenmeyen anahtar tipi: {}",
                                                    key_type_debug(choice.data->key_type))});
  }
  if (!signature->data) return R::texts_of(*signature);

  if (page_der) {
    return R::success(protocol::CertificateSignature{*signature->data, request.uuid.value_or("")},
                      {std::string(protocol::kCertificateSigningDone)});
  }
  return R::success(protocol::SlotSignature{*certificate->data, *signature->data},
                    {std::string(protocol::kSlotSigningDone)});
}

}  // namespace sign_lib::sign
