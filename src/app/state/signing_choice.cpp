/*
 * Picks the listed certificate for a request: a named certificate must match by its base64 and,
 * when a slot is named too, by slot; a named slot alone takes its first certificate; otherwise the
 * first listed. The returned pointer points into `listed`.
 */
#include "app/state/signing_choice.hpp"

#include <algorithm>

#include "app/state/pin_request_texts.hpp"

namespace app::state {

SigningChoice signing_choice(const std::vector<sign_lib::protocol::CertificateInfo>& listed,
                             const sign_lib::hand_off::PinRequest& request) {
  auto in_named_slot = [&](const sign_lib::protocol::CertificateInfo& certificate) {
    return !request.slot_id || certificate.slot_id == *request.slot_id;
  };
  if (request.certificate) {
    auto found = std::ranges::find_if(listed, [&](const auto& certificate) {
      return certificate.base64 == *request.certificate && in_named_slot(certificate);
    });
    // Example: a certificate listed only in slot "2", requested with slot "1", is refused with the
    // certificate text.
    if (found == listed.end()) return {nullptr, texts::kCertificateNotListed};
    return {&*found, {}};
  }
  if (request.slot_id) {
    auto found = std::ranges::find_if(listed, in_named_slot);
    if (found == listed.end()) return {nullptr, texts::kSlotNotListed};
    return {&*found, {}};
  }
  // Nothing listed: no certificate and no refusal.
  if (listed.empty()) return {};
  return {&listed.front(), {}};
}

}  // namespace app::state
