#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "sign_lib/common/secret_text.hpp"
#include "sign_lib/server/channels.hpp"
#include "sign_lib/server/pin_hand_off.hpp"

namespace sign_lib::server {

inline constexpr std::chrono::milliseconds kSleepUnit = std::chrono::seconds(1);
inline constexpr int kSleepCount = 60;

struct WaitSettings {
  std::chrono::milliseconds sleep_unit = kSleepUnit;
  int sleep_count = kSleepCount;
};

// Waits for the window's PIN and slot: one sleep unit at a time, every change of either channel
// ending the current sleep uncounted, until both hold a value (taken, leaving both empty) or
// `sleep_count` sleeps have passed (nothing). The notice goes out once, when the values are not
// there at the start.
boost::asio::awaitable<std::optional<HandOff>> wait_for_hand_off(
    WatchReceiver& pin, WatchReceiver& slot, const WaitSettings& settings,
    const std::optional<PinRequestSender>& pin_request);

}  // namespace sign_lib::server
