#pragma once

#include <cstdint>
#include <string>

#include "sign_lib/common/secret_text.hpp"

namespace app::state {

// One signing request of a page that waits for the window's PIN.
using RequestId = std::uint64_t;
struct PinRequestNotice {
  RequestId id = 0;
  std::string origin;  // the page's origin, as its WebSocket handshake named it
  bool operator==(const PinRequestNotice&) const = default;
};

// The window's side of the PIN hand-off: each answer reaches the waiter of one request only.
// Shared with the signing server's thread; thread-safe.
class PinHandOff {
 public:
  virtual ~PinHandOff() = default;
  // "Onayla": the PIN and the slot go to the waiter of `id` and no other. False when that
  // request no longer waits; nothing is signed then. The PIN copy is wiped either way.
  virtual bool confirm(RequestId id, sign_lib::SecretText pin, std::string slot_id) = 0;
  // "İptal": the waiter answers its page at once with the cancel error. False when it no
  // longer waits.
  virtual bool cancel(RequestId id) = 0;
  // True while the request waits (page connected, not answered, timed out or cancelled).
  virtual bool waiting(RequestId id) const = 0;
};

}  // namespace app::state
