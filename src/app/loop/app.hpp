#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/loop/user_event.hpp"
#include "sign_lib/protocol/protocol.hpp"
#include "sign_lib/server/channels.hpp"

namespace app::loop {

// The window's ends of the channels to the signing server, and the first lists.
struct ServerHandOff {
  sign_lib::server::WatchSender pin_tx;
  sign_lib::server::WatchSender slot_tx;
  sign_lib::server::StatusReceiver status_rx;
  sign_lib::server::PinRequestReceiver pin_request_rx;
  std::vector<sign_lib::protocol::CertificateInfo> certificates;
  std::vector<sign_lib::protocol::TokenSlotInfo> tokens;
};

// What the loop's handler owns while the loop runs.
struct App {
  std::unique_ptr<EventLoopProxy> proxy;
  bool start_hidden = false;
  bool visible = true;
  RepaintDelay repaint_delay;
  std::optional<ServerHandOff> hand_off;
};

}  // namespace app::loop
