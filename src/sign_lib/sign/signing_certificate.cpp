/*
 * Searches one slot for a certificate object whose DER parses and whose KeyUsage allows signing,
 * optionally requiring it to equal the page's DER. The search runs in a read-only session of its
 * own. Hard failures go through fail, which puts the same text in both messages and errors;
 * skipped objects only add messages.
 */
#include "sign_lib/sign/signing_certificate.hpp"

#include <fmt/format.h>

#include "sign_lib/common/text.hpp"
#include "sign_lib/tokens/certificate.hpp"

namespace sign_lib::sign {

CertificateStep find_signing_certificate(const FoundSlot& slot, std::string_view slot_id,
                                         const std::optional<text::Bytes>& wanted) {
  CertificateStep step;
  auto fail = [&](std::string text) {
    // The text is copied into messages before it is moved into errors. Swapping the two lines
    // would leave messages with a moved-from string.
    step.messages.push_back(text);
    step.errors.push_back(std::move(text));
    return step;
  };

  auto session = slot.module->context->open_session(slot.slot, CKF_SERIAL_SESSION);
  if (!session) {
    return fail(fmt::format("Slot {} session açılamadı: {}", slot_id, session.error().text()));
  }
  auto objects = session->find_class(CKO_CERTIFICATE);
  if (!objects) {
    return fail(fmt::format("Slot {} sertifika aranamadı: {}", slot_id, objects.error().text()));
  }
  if (objects->empty()) return fail(fmt::format("Slot {} içinde sertifika bulunamadı", slot_id));

  bool other_signing_certificate = false;
  for (CK_OBJECT_HANDLE object : objects.value()) {
    auto value = session->attribute(object, CKA_VALUE);
    if (!value) {
      return fail(fmt::format("Slot {} attribute alınamadı: {}", slot_id, value.error().text()));
    }
    // An object that has no value is skipped without any text.
    if (!value.value()) continue;
    const auto& der = *value.value();
    auto certificate = tokens::parse_certificate_der(der);
    if (!certificate) {
      step.messages.push_back(
          fmt::format("Slot {} sertifika parse edilemedi: {}", slot_id, certificate.error()));
      continue;
    }
    if (!tokens::has_signing_key_usage(certificate.value().get())) {
      step.messages.push_back(fmt::format("Slot {} sertifika imza yetkisi yok, atlandı", slot_id));
      continue;
    }
    // A signing certificate that differs from the wanted DER is only remembered, so a later object
    // can still match.
    if (wanted && der != *wanted) {
      other_signing_certificate = true;
      continue;
    }
    step.data = text::base64_encode(der);
    step.messages.push_back(fmt::format("Slot {} sertifika alındı", slot_id));
    return step;
  }
  if (other_signing_certificate) {
    // Unlike the other failures, this one drops the collected messages and puts its text only in
    // errors.
    return CertificateStep::failure(
        {}, {fmt::format("Gönderilen sertifika bu slot ile eşleşmiyor (id: {})", slot_id)});
  }
  return fail(fmt::format("Slot {} içinde imza yetkili sertifika bulunamadı", slot_id));
}

}  // namespace sign_lib::sign
