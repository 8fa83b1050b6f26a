#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/state/page.hpp"
#include "app/state/pin_requests.hpp"
#include "app/state/pin_text.hpp"
#include "app/update/update_channel.hpp"
#include "sign_lib/hand_off/channels.hpp"
#include "sign_lib/protocol/protocol.hpp"

// The window's state that outlives a frame.
namespace app::state {

struct UiState {
  // From the signing server: statuses, at most one taken per frame.
  sign_lib::hand_off::StatusReceiver status_rx;
  std::optional<sign_lib::hand_off::WsStatus> last_status;
  // Notices that a page waits for the window's PIN; every frame takes all that have come.
  sign_lib::hand_off::PinRequestReceiver pin_request_rx;
  // The requests waiting for the PIN-entry dialog, the one it is open for and its typed PIN;
  // their answers go to the signing server.
  PinRequests pin_requests;
  // From the update check: at most one notice, taken by a frame.
  update::UpdateReceiver update_rx;
  std::optional<update::UpdateInfo> pending_update;

  PinText old_pin;
  PinText new_pin;
  PinText confirm_pin;
  std::vector<sign_lib::protocol::TokenSlotInfo> pin_tokens;
  std::vector<sign_lib::protocol::CertificateInfo> certificates;
  std::vector<sign_lib::protocol::TokenSlotInfo> tokens;
  std::optional<std::string> pin_slot;

  bool combo_open = false;
  bool result_open = false;
  bool no_card_open = false;
  bool dark = false;
  bool pin_confirm_open = false;
  bool pin_entry_visible = false;
  bool old_pin_visible = false;
  bool new_pin_visible = false;
  bool confirm_pin_visible = false;
  bool update_open = false;
  // One-shots: set during a frame, carried out and cleared after its GUI run.
  bool close_requested = false;
  bool show_requested = false;
  Page page = Page::landing;
};

}  // namespace app::state
