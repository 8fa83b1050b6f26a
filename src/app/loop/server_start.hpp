#pragma once

#include <memory>

#include "sign_lib/hand_off/channels.hpp"
#include "sign_lib/hand_off/pin_hand_off.hpp"

namespace app::loop {

// Binds the signing server's listener and starts the "wss-server" thread with the server's
// ends of the channels and the PIN hand-off, reporting each step on standard error between two
// banner lines. True when the thread runs.
bool call_ws_sign_server(const sign_lib::hand_off::StatusSender& status,
                         const std::shared_ptr<sign_lib::hand_off::PinHandOff>& hand_off,
                         const sign_lib::hand_off::PinRequestSender& pin_request);

}  // namespace app::loop
