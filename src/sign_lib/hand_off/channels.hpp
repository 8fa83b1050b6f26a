#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "sign_lib/common/unbounded_queue.hpp"

namespace sign_lib::hand_off {

// A page's request that waits for the window; unique per process, never reused.
using RequestId = std::uint64_t;

// Outcome of a window-assisted signing, for the window's result dialog.
struct WsStatus {
  enum class Kind { Success, Error };
  Kind kind;
  std::string text;
  // The waiting request it reports; none for the window's own outcomes.
  std::optional<RequestId> request;

  static WsStatus success(std::string text, std::optional<RequestId> request = std::nullopt) {
    return {Kind::Success, std::move(text), request};
  }
  static WsStatus error(std::string text, std::optional<RequestId> request = std::nullopt) {
    return {Kind::Error, std::move(text), request};
  }
  // Success("İmzalama başarılı")
  std::string debug() const;
  bool operator==(const WsStatus&) const = default;
};

// Notice that a page's request waits for the window's PIN and slot.
struct PinRequest {
  RequestId id;
  // The page's Origin header as it is safe to show; "bilinmeyen kaynak" when it sent none.
  std::string origin;
  // What the page named to sign with, if anything: the slot id as it sent it, and the
  // certificate's DER in base64 (as certificates are listed).
  std::optional<std::string> slot_id;
  std::optional<std::string> certificate;
  // The length of the page's hash in bytes.
  std::size_t hash_size = 0;
  bool operator==(const PinRequest&) const = default;
};

using StatusSender = QueueSender<WsStatus>;
using StatusReceiver = QueueReceiver<WsStatus>;
using PinRequestSender = QueueSender<PinRequest>;
using PinRequestReceiver = QueueReceiver<PinRequest>;

// Signing outcomes from the connections to the window.
std::pair<StatusSender, StatusReceiver> status_channel();
// Notices from waiting connections to the window.
std::pair<PinRequestSender, PinRequestReceiver> pin_request_channel();

}  // namespace sign_lib::hand_off
