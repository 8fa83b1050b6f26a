#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "app/state/pin_text.hpp"
#include "sign_lib/hand_off/channels.hpp"
#include "sign_lib/hand_off/pin_hand_off.hpp"
#include "sign_lib/protocol/protocol.hpp"

namespace app::state {

// A page's request that the window took, with the listed certificate chosen at intake to sign
// for it.
struct TakenPinRequest {
  sign_lib::hand_off::PinRequest request;
  // None when nothing was listed: "Onayla" then ends the request unsigned.
  std::optional<sign_lib::protocol::CertificateInfo> certificate;
};

// The pages' requests that wait for the window's PIN, from their notice to their answer: one
// PIN-entry dialog at a time, for the oldest request whose page still waits.
class PinRequests {
 public:
  enum class Confirmation {
    ignored,      // the field is empty, or no dialog is open: nothing happens
    handed_over,  // the PIN and the certificate went to the request
    no_card,      // nothing was listed: the request ended with the no-card warning's words
  };

  PinRequests() = default;
  explicit PinRequests(std::shared_ptr<sign_lib::hand_off::PinHandOff> hand_off);

  // A page's notice. One whose page no longer waits is dropped; one that names a slot or a
  // certificate that `listed` does not hold, or whose hash the chosen certificate's RSA key
  // cannot sign, is refused at once; the others wait for the dialog.
  // True when it waits.
  bool take(sign_lib::hand_off::PinRequest notice,
            const std::vector<sign_lib::protocol::CertificateInfo>& listed);
  // Drops the requests whose pages no longer wait, the open one too. True when that closed the
  // dialog.
  bool drop_departed();
  // With no dialog open, opens it with an empty field for the oldest request whose page still
  // waits; those before it are dropped. True when it opened.
  bool open_next();

  // "Onayla": the typed PIN and the chosen certificate go to the open request, which ends without
  // a signature when nothing was listed. Then the dialog closes, unless the field is empty.
  Confirmation confirm();
  // "İptal": the open request ends at once, and the dialog closes.
  void cancel();
  // A status of the open request closes the dialog; one of another request leaves it. True when
  // it closed.
  bool close_for_status(std::optional<sign_lib::hand_off::RequestId> request);
  // Closes the dialog and leaves its request unanswered: the page waits until its time runs out.
  void close();

  bool pin_entry_open() const { return open_.has_value(); }
  // The request the dialog is open for.
  const TakenPinRequest* open_request() const { return open_ ? &*open_ : nullptr; }
  // The PIN typed in the dialog; overwritten with zeros whenever the dialog opens or closes.
  PinText& pin_entry() { return pin_entry_; }
  const PinText& pin_entry() const { return pin_entry_; }
  // Requests waiting for their turn behind the open one.
  std::size_t queued() const { return queue_.size(); }

 private:
  bool waiting(sign_lib::hand_off::RequestId id) const;
  void close_dialog();

  std::shared_ptr<sign_lib::hand_off::PinHandOff> hand_off_;
  std::deque<TakenPinRequest> queue_;
  std::optional<TakenPinRequest> open_;
  PinText pin_entry_;
};

}  // namespace app::state
