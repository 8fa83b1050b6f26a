#include "app/loop/channel_pin_hand_off.hpp"

namespace app::loop {

bool ChannelPinHandOff::confirm(state::RequestId, sign_lib::SecretText pin, std::string slot_id) {
  pin_.send(std::string(pin.view()));
  slot_.send(std::move(slot_id));
  return true;
}

// The channels cannot end a wait: the page gets its timeout.
bool ChannelPinHandOff::cancel(state::RequestId) { return false; }

bool ChannelPinHandOff::waiting(state::RequestId) const { return true; }

}  // namespace app::loop
