#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "sign_lib/common/secret_text.hpp"
#include "sign_lib/common/unbounded_queue.hpp"

namespace sign_lib::server {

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

namespace detail {
struct WatchState;
}

// Writing end of a latest-value channel of an optional text (one per channel).
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState> state);
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&&) noexcept = default;
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender();

  // Replaces the value, advances the version and wakes every waiting reader.
  void send(std::optional<SecretText> value) const;

 private:
  std::shared_ptr<detail::WatchState> state_;
};

// Reading end; copies start with the version their source has consumed.
class WatchReceiver {
 public:
  using Signature = void(boost::system::error_code);

  explicit WatchReceiver(std::shared_ptr<detail::WatchState> state);

  // Completes every pending wait of the channel with operation_aborted (runtime shutdown).
  void abort_waits() const;

  // A copy of the current value; consumes nothing.
  std::optional<SecretText> borrow() const;

  // Completes when the version differs from the last one this end consumed, and consumes it.
  // Completes with operation_aborted when cancelled; never completes while the writing end is
  // gone. The completion runs on `executor`, which must be the waiting task's own.
  template <class Token>
  auto async_changed(const boost::asio::any_io_executor& executor, Token&& token) {
    return boost::asio::async_initiate<Token, Signature>(
        [this, executor](auto handler) {
          start_wait(executor, boost::asio::any_completion_handler<Signature>(std::move(handler)));
        },
        token);
  }

 private:
  friend std::optional<std::pair<SecretText, SecretText>> take_both(WatchReceiver&, WatchReceiver&);
  void start_wait(const boost::asio::any_io_executor& executor,
                  boost::asio::any_completion_handler<Signature> handler);

  std::shared_ptr<detail::WatchState> state_;
  std::uint64_t consumed_version_ = 0;
};

std::pair<WatchSender, WatchReceiver> watch_channel();
// The PIN typed in the window and the slot id of the certificate selected there.
std::pair<WatchSender, WatchReceiver> pin_channel();
std::pair<WatchSender, WatchReceiver> slot_channel();

// When both channels hold a value: takes both and leaves both empty in one step (versions
// advanced, waiting readers woken), so one confirmation serves one request.
std::optional<std::pair<SecretText, SecretText>> take_both(WatchReceiver& first,
                                                           WatchReceiver& second);

}  // namespace sign_lib::server
