#include "sign_lib/sign/worker_sign.hpp"

#include <fmt/format.h>

#include <span>

#include "sign_lib/common/text.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/sign/key_choice.hpp"
#include "sign_lib/sign/login.hpp"
#include "sign_lib/sign/signers.hpp"
#include "sign_lib/sign/signing_certificate.hpp"
#include "sign_lib/sign/slot_lookup.hpp"

namespace sign_lib::sign {
namespace {

using protocol::Json;
using protocol::SignatureResult;

constexpr const char* kTarget = "sign_lib";

SignatureResult answer(std::vector<std::string> messages, std::vector<std::string> errors) {
  return SignatureResult::failure(std::move(messages), std::move(errors));
}

template <class Step>
SignatureResult answer_with(const Step& step) {
  return answer(step.messages, step.errors);
}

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

SignatureResult unsupported_key(const KeyChoice& choice) {
  return answer(choice.messages, {fmt::format("Desteklenmeyen anahtar tipi: {}",
                                              key_type_debug(choice.key->key_type))});
}

// Key choice, signature and logout shared by both paths. The key whose CKA_ID matches the
// certificate wins when there is one.
std::variant<SignatureStep, SignatureResult> choose_and_sign(
    LoggedInSession& login, const std::optional<pkcs11::Bytes>& key_id,
    std::span<const std::uint8_t> hash) {
  auto choice = find_signing_private_key(login.session(), key_id);
  if (!choice.key) {
    login.logout();
    return answer_with(choice);
  }
  auto signature = sign_by_key_type(login, *choice.key, hash);
  login.logout();
  if (!signature) return unsupported_key(choice);
  return std::move(*signature);
}

SignatureResult slot_path(std::span<const pkcs11::LoadedModule> modules,
                          const protocol::request::Sign& request,
                          std::span<const std::uint8_t> hash) {
  auto lookup = find_module_for_slot(modules, request.slot_id);
  if (lookup.module == nullptr) return answer_with(lookup);
  std::span<const pkcs11::LoadedModule> only(lookup.module, 1);

  auto login = open_session_and_login(only, request.slot_id, request.pin.view());
  if (!login.session) return answer_with(login);

  // The key must belong to the certificate the answer carries.
  auto certificate = find_signing_certificate(*lookup.module, request.slot_id);
  if (!certificate.data) {
    login.session->logout();
    return answer_with(certificate);
  }
  auto der = text::base64_decode_strict(*certificate.data).value_or(pkcs11::Bytes{});
  auto key_id = certificate_key_id(login.session->session(), der);

  auto signed_ = choose_and_sign(*login.session, key_id, hash);
  if (auto* early = std::get_if<SignatureResult>(&signed_)) return std::move(*early);
  auto& signature = std::get<SignatureStep>(signed_);
  if (!signature.data) return answer_with(signature);

  Json data = Json::object();
  data["certificate"] = *certificate.data;
  data["signature"] = *signature.data;
  return SignatureResult::success(std::move(data), {"İmzalama başarılı"});
}

std::string certificate_body(const std::string& text) {
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return text;
  std::string body;
  for (auto line : pem_body_lines(text)) body += line;
  return body;
}

SignatureResult certificate_path(std::span<const pkcs11::LoadedModule> modules,
                                 const protocol::request::Sign& request,
                                 std::span<const std::uint8_t> hash) {
  auto page_der = text::base64_decode_strict(certificate_body(*request.certificate));
  if (!page_der) return answer({}, {"Sertifika Base64 formatına çevrilemedi"});

  auto lookup = find_module_for_slot(modules, request.slot_id);
  if (lookup.module == nullptr) return answer_with(lookup);
  std::span<const pkcs11::LoadedModule> only(lookup.module, 1);

  auto login = open_session_and_login(only, request.slot_id, request.pin.view());
  if (!login.session) return answer_with(login);

  auto certificate = find_signing_certificate(*lookup.module, request.slot_id);
  if (!certificate.data) {
    login.session->logout();
    return answer_with(certificate);
  }
  auto slot_der = text::base64_decode_strict(*certificate.data).value_or(pkcs11::Bytes{});
  if (slot_der != *page_der) {
    login.session->logout();
    return answer(
        {}, {fmt::format("Gönderilen sertifika bu slot ile eşleşmiyor (id: {})", request.slot_id)});
  }
  auto key_id = certificate_key_id(login.session->session(), *page_der);

  auto signed_ = choose_and_sign(*login.session, key_id, hash);
  if (auto* early = std::get_if<SignatureResult>(&signed_)) return std::move(*early);
  auto& signature = std::get<SignatureStep>(signed_);
  if (!signature.data) return answer_with(signature);

  Json data = Json::object();
  data["signature"] = *signature.data;
  data["uuid"] = request.uuid.value_or("");
  return SignatureResult::success(std::move(data), {"Sertifika ile imzalama başarılı"});
}

}  // namespace

protocol::SignatureResult worker_sign(const protocol::request::Sign& request) {
  auto hash = text::hex_decode(text::trim_unicode(request.hash_hex));
  if (!hash) return answer({}, {fmt::format("Hash hex olarak çözülemedi: {}", hash.error())});

  auto scan = pkcs11::global_pkcs11_scan();
  if (!scan.data || scan.data->empty()) return answer_with(scan);
  return sign_with_modules(*scan.data, request, hash.value());
}

protocol::SignatureResult sign_with_modules(std::span<const pkcs11::LoadedModule> modules,
                                            const protocol::request::Sign& request,
                                            std::span<const std::uint8_t> hash) {
  return request.certificate ? certificate_path(modules, request, hash)
                             : slot_path(modules, request, hash);
}

}  // namespace sign_lib::sign
