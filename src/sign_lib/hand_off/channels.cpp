/*
 * Creates the two queues to the window, one for signing outcomes and one for PIN requests, and
 * renders a status for logs as its kind and quoted text.
 */
#include "sign_lib/hand_off/channels.hpp"

#include "sign_lib/log/log.hpp"

namespace sign_lib::hand_off {

std::string WsStatus::debug() const {
  return (kind == Kind::Success ? "Success(" : "Error(") + log::debug_quote(text) + ")";
}

std::pair<StatusSender, StatusReceiver> status_channel() { return unbounded_queue<WsStatus>(); }
std::pair<PinRequestSender, PinRequestReceiver> pin_request_channel() {
  return unbounded_queue<PinRequest>();
}

}  // namespace sign_lib::hand_off
