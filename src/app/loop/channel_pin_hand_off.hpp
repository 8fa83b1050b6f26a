#pragma once

#include "app/state/pin_hand_off.hpp"
#include "sign_lib/server/channels.hpp"

namespace app::loop {

// The hand-off over the server's PIN and slot channels, which know no requests: a confirmation
// writes both values for whichever waiting request takes them first.
class ChannelPinHandOff final : public state::PinHandOff {
 public:
  // The senders stay with the window's state, which outlives this object.
  ChannelPinHandOff(const sign_lib::server::WatchSender& pin,
                    const sign_lib::server::WatchSender& slot)
      : pin_(pin), slot_(slot) {}

  bool confirm(state::RequestId id, sign_lib::SecretText pin, std::string slot_id) override;
  bool cancel(state::RequestId id) override;
  bool waiting(state::RequestId id) const override;

 private:
  const sign_lib::server::WatchSender& pin_;
  const sign_lib::server::WatchSender& slot_;
};

}  // namespace app::loop
