#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "sign_lib/hand_off/channels.hpp"
#include "sign_lib/hand_off/pin_hand_off.hpp"

namespace sign_lib::server {

inline constexpr std::chrono::milliseconds kSleepUnit = std::chrono::seconds(1);
inline constexpr int kSleepCount = 60;

struct WaitSettings {
  std::chrono::milliseconds sleep_unit = kSleepUnit;
  int sleep_count = kSleepCount;
};

// What a wait learns of its page's connection.
class PageWatch {
 public:
  // From now on `wake` is called, on the connection's executor, when the page goes.
  virtual void watch(std::function<void()> wake) = 0;
  virtual void stop_watching() = 0;
  virtual bool gone() const = 0;

 protected:
  ~PageWatch() = default;
};

struct WaitOutcome {
  enum class End { confirmed, cancelled, refused, timed_out, page_gone };
  End end;
  hand_off::RequestId request;
  std::optional<hand_off::HandOff> values;  // when confirmed
  std::string reason;                       // when cancelled or refused
};

// Tells the window of the registered (admitted) request (`notice`, under the id registered
// here) and waits one sleep unit at a time until the window answers this request, its page goes,
// or `sleep_count` sleeps have passed. Only completed sleeps count. A page that has gone ends the
// wait without the values, also when they came at the same moment.
boost::asio::awaitable<WaitOutcome> wait_for_hand_off(
    hand_off::PinHandOff::Registration registration, hand_off::PinRequest notice,
    const WaitSettings& settings, const std::optional<hand_off::PinRequestSender>& pin_request,
    PageWatch& page);

}  // namespace sign_lib::server
