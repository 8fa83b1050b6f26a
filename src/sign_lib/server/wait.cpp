#include "sign_lib/server/wait.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sign_lib::server {

namespace asio = boost::asio;

asio::awaitable<std::optional<HandOff>> wait_for_hand_off(
    WatchReceiver& pin, WatchReceiver& slot, const WaitSettings& settings,
    const std::optional<PinRequestSender>& pin_request) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer sleep(executor);
  bool notice_sent = false;
  for (int sleeps = 0;;) {
    if (auto taken = take_both(pin, slot)) {
      co_return HandOff{std::move(taken->first), std::string(taken->second.view())};
    }
    if (sleeps >= settings.sleep_count) co_return std::nullopt;
    if (!notice_sent && pin_request) {
      pin_request->send(PinRequest{});
      notice_sent = true;
    }
    sleep.expires_after(settings.sleep_unit);
    auto [order, slept, pin_changed, slot_changed] =
        co_await asio::experimental::make_parallel_group(
            sleep.async_wait(asio::deferred), pin.async_changed(executor, asio::deferred),
            slot.async_changed(executor, asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0 && !slept) ++sleeps;
  }
}

}  // namespace sign_lib::server
