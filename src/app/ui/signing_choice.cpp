/*
 * Matches a PIN request to a listed certificate. A named certificate is matched by its base64
 * text, within the named slot if there is one; otherwise the first certificate in the named slot
 * is taken, and otherwise the first listed. take_pin_request queues the request when no refusal
 * text comes back, and otherwise refuses it through pin_hand_off if that is set.
 */
#include "app/ui/signing_choice.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "app/ui/pages.hpp"
#include "app/ui/texts.hpp"

namespace app::ui {

SigningChoice signing_choice(const std::vector<sign_lib::protocol::CertificateInfo>& listed,
                             const sign_lib::hand_off::PinRequest& request) {
  auto in_named_slot = [&](const sign_lib::protocol::CertificateInfo& certificate) {
    return !request.slot_id || certificate.slot_id == *request.slot_id;
  };
  if (request.certificate) {
    auto found = std::ranges::find_if(listed, [&](const auto& certificate) {
      return certificate.base64 == *request.certificate && in_named_slot(certificate);
    });
    if (found == listed.end()) return {nullptr, texts::kCertificateNotListed};
    return {&*found, {}};
  }
  if (request.slot_id) {
    auto found = std::ranges::find_if(listed, in_named_slot);
    if (found == listed.end()) return {nullptr, texts::kSlotNotListed};
    return {&*found, {}};
  }
  // With nothing named and nothing listed there is no certificate and no refusal, so the request
  // is still queued.
  if (listed.empty()) return {};
  return {&listed.front(), {}};
}

bool take_pin_request(state::UiState& ui, sign_lib::hand_off::PinRequest request) {
  const std::string_view refusal = signing_choice(ui.certificates, request).refusal;
  if (refusal.empty()) {
    ui.pin_requests.push_back(std::move(request));
    return true;
  }
  if (ui.pin_hand_off) ui.pin_hand_off->refuse(request.id, std::string(refusal));
  return false;
}

}  // namespace app::ui
