#pragma once

#include "sign_lib/server/channels.hpp"

namespace app::loop {

// Binds the signing server's listener and starts the "wss-server" thread with the server's
// ends of the channels, reporting each step on standard error between two banner lines.
// True when the thread runs.
bool call_ws_sign_server(const sign_lib::server::StatusSender& status,
                         const sign_lib::server::WatchReceiver& pin,
                         const sign_lib::server::WatchReceiver& slot,
                         const sign_lib::server::PinRequestSender& pin_request);

}  // namespace app::loop
