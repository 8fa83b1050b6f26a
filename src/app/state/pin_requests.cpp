/*
 * Holds the pages' PIN requests between their notice and their answer: take() checks a notice
 * against the listed certificates and queues it, each frame calls drop_departed() and open_next()
 * to keep one dialog open for the oldest request that still waits, and confirm(), cancel() or
 * close() end it through close_dialog(), which wipes the typed PIN. The hand-off is asked whether
 * each request still waits and carries every answer. A default-constructed object has no hand-off,
 * so nothing counts as waiting: take() accepts nothing and the answers reach no one.
 */
#include "app/state/pin_requests.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "app/state/pin_request_texts.hpp"
#include "app/state/signing_choice.hpp"
#include "sign_lib/protocol/signature_data.hpp"

namespace app::state {

PinRequests::PinRequests(std::shared_ptr<sign_lib::hand_off::PinHandOff> hand_off)
    : hand_off_(std::move(hand_off)) {}

// With no hand-off every id counts as departed.
bool PinRequests::waiting(sign_lib::hand_off::RequestId id) const {
  return hand_off_ && hand_off_->waiting(id);
}

bool PinRequests::take(sign_lib::hand_off::PinRequest notice,
                       const std::vector<sign_lib::protocol::CertificateInfo>& listed) {
  // Checked first, so a refusal below goes only to a request that still waits, and hand_off_ is
  // known to be set from here on.
  if (!waiting(notice.id)) return false;
  const SigningChoice choice = signing_choice(listed, notice);
  // A refusal means the named slot or certificate is not listed: the request ends at once and is
  // not queued.
  if (!choice.refusal.empty()) {
    hand_off_->refuse(notice.id, std::string(choice.refusal));
    return false;
  }
  // Stays empty when nothing is listed; the request still queues, and its "Onayla" ends it with
  // the no-card words.
  std::optional<sign_lib::protocol::CertificateInfo> certificate;
  if (choice.certificate) {
    // A hash its key cannot sign is refused before the user types a PIN for it.
    if (sign_lib::protocol::is_rsa_key_type(choice.certificate->key_type)) {
      if (auto refusal = sign_lib::protocol::rsa_hash_length_error(notice.hash_size)) {
        hand_off_->refuse(notice.id, std::move(*refusal));
        return false;
      }
    }
    // Copied, because the choice points into `listed`, which may change before the dialog opens
    // for this request.
    certificate = *choice.certificate;
  }
  // New requests go to the back, so the front is always the oldest.
  queue_.push_back({std::move(notice), std::move(certificate)});
  return true;
}

bool PinRequests::drop_departed() {
  // Queued requests are pruned first; the open one is checked separately because only its
  // departure closes the dialog.
  std::erase_if(queue_,
                [this](const TakenPinRequest& taken) { return !waiting(taken.request.id); });
  if (!open_ || waiting(open_->request.id)) return false;
  close_dialog();
  return true;
}

bool PinRequests::open_next() {
  if (open_) return false;
  // A page may leave between the frame's drop of departed requests and this call.
  while (!queue_.empty() && !waiting(queue_.front().request.id)) queue_.pop_front();
  if (queue_.empty()) return false;
  open_ = std::move(queue_.front());
  queue_.pop_front();
  // Wipes anything a previous dialog left in the field.
  pin_entry_.clear();
  return true;
}

PinRequests::Confirmation PinRequests::confirm() {
  // An empty field leaves the dialog open and sends nothing.
  if (!open_ || pin_entry_.empty()) return Confirmation::ignored;
  const sign_lib::hand_off::RequestId id = open_->request.id;
  Confirmation confirmation = Confirmation::handed_over;
  if (!open_->certificate) {
    confirmation = Confirmation::no_card;
    if (hand_off_) hand_off_->cancel(id, std::string(texts::kNoCardTitle));
  } else if (hand_off_) {
    // secret() hands over a copy; the field itself is wiped by close_dialog() just after.
    hand_off_->confirm(id, pin_entry_.secret(), open_->certificate->slot_id,
                       open_->certificate->base64);
  }
  close_dialog();
  return confirmation;
}

void PinRequests::cancel() {
  if (!open_) return;
  if (hand_off_) hand_off_->cancel(open_->request.id, std::string(texts::kCancelledByUser));
  close_dialog();
}

bool PinRequests::close_for_status(std::optional<sign_lib::hand_off::RequestId> request) {
  // A status with no request id never equals the open id, so it leaves the dialog open.
  if (!open_ || request != open_->request.id) return false;
  close_dialog();
  return true;
}

// Nothing goes to the hand-off, so the request stays unanswered until its time runs out.
void PinRequests::close() { close_dialog(); }

void PinRequests::close_dialog() {
  open_.reset();
  pin_entry_.clear();
}

}  // namespace app::state
