#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sign_lib/common/secret_text.hpp"
#include "sign_lib/hand_off/channels.hpp"

namespace sign_lib::hand_off {

// The PIN typed in the window and the certificate named there: its slot id and its DER in base64.
struct HandOff {
  SecretText pin;
  std::string slot_id;
  std::string certificate;
};
// The user ended the request in the window without a signature ("İptal", or "Onayla" with no
// certificate to sign with). The page gets `reason` as its error, the window the same as the
// request's outcome.
struct HandOffCancelled {
  std::string reason;
};
// The window turned the request down without asking the user (the page named a slot or a
// certificate it does not list). Only the page gets `reason`.
struct HandOffRefused {
  std::string reason;
};
using HandOffAnswer = std::variant<HandOff, HandOffCancelled, HandOffRefused>;

// Requests that may wait for the window at once, in all and from one site (the pages' sites as
// the server tells them apart).
inline constexpr std::size_t kMaxWaitingRequests = 16;
inline constexpr std::size_t kMaxWaitingPerSite = 4;

// The requests that wait for the window, each answered on its own: a PIN confirmed for one
// request reaches that request's waiter and no other, and is never kept for a later one.
// Shared by the server's connections and the window; thread-safe.
class PinHandOff : public std::enable_shared_from_this<PinHandOff> {
  struct Passkey {};

 public:
  class Registration;

  static std::shared_ptr<PinHandOff> create();
  explicit PinHandOff(Passkey) {}
  PinHandOff(const PinHandOff&) = delete;
  PinHandOff& operator=(const PinHandOff&) = delete;

  // A new waiting request of a page of `site`, pending while the handle lives. `wake` (which
  // Registration::set_wake may give later) is called once the window answers it, under the
  // registry's lock: it may only hand the news on (post to the waiter), never call back into
  // the registry. When kMaxWaitingRequests requests wait already, or kMaxWaitingPerSite of
  // `site`, the request is refused: the handle is not admitted().
  Registration register_request(std::function<void()> wake = {}, std::string_view site = {});

  // "Onayla": the PIN and the certificate go to the waiter of `id`. False when that request no
  // longer waits; the PIN copy is wiped either way.
  bool confirm(RequestId id, SecretText pin, std::string slot_id, std::string certificate);
  // The waiter of `id` gives up at once, with `reason` for the page: reported to the window as the
  // request's outcome after a cancel, not after a refusal. False when that request no longer
  // waits.
  bool cancel(RequestId id, std::string reason);
  bool refuse(RequestId id, std::string reason);
  // True while the request waits: registered, not answered, not ended by its waiter.
  bool waiting(RequestId id) const;

 private:
  struct Pending {
    std::function<void()> wake;
    std::optional<HandOffAnswer> answer;
    std::string site;
  };

  void set_wake(RequestId id, std::function<void()> wake);

  bool answer(RequestId id, HandOffAnswer answer);
  std::optional<HandOffAnswer> remove(RequestId id, bool only_when_answered);

  mutable std::mutex mutex_;
  std::map<RequestId, Pending> pending_;
  RequestId next_id_ = 1;
};

// A waiter's hold on its request; the request ends when the handle goes.
class PinHandOff::Registration {
 public:
  Registration(std::shared_ptr<PinHandOff> registry, RequestId id);
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&&) = delete;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

  // False when the request was refused: it never waited, and nothing can answer it.
  bool admitted() const { return registry_ != nullptr; }
  RequestId id() const { return id_; }
  // From now on `wake` is called when the window answers; at once when it has answered already.
  void set_wake(std::function<void()> wake);
  // The window's answer when one has come; the request has then ended.
  std::optional<HandOffAnswer> take_answer();
  // Ends the request: no answer is accepted from now on. Returns one that came before.
  std::optional<HandOffAnswer> close();

 private:
  std::shared_ptr<PinHandOff> registry_;
  RequestId id_;
};

}  // namespace sign_lib::hand_off
