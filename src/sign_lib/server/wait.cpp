/*
 * Runs one PIN hand-off wait as a coroutine. It announces the request to the window, then sleeps
 * on a steady timer one unit at a time, checking after each wake for a gone page, an answer, or a
 * spent sleep budget. The registration and the page watch share one wake callback that cancels the
 * current sleep, so answers and page loss are noticed at once.
 */
#include "sign_lib/server/wait.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace sign_lib::server {
namespace {

namespace asio = boost::asio;

// Pairs watch with stop_watching, so every co_return stops the page from calling wake.
class WatchingPage {
 public:
  WatchingPage(PageWatch& page, std::function<void()> wake) : page_(page) {
    page_.watch(std::move(wake));
  }
  ~WatchingPage() { page_.stop_watching(); }
  WatchingPage(const WatchingPage&) = delete;
  WatchingPage& operator=(const WatchingPage&) = delete;

 private:
  PageWatch& page_;
};

WaitOutcome outcome_of(hand_off::RequestId request, hand_off::HandOffAnswer answer) {
  using End = WaitOutcome::End;
  if (auto* values = std::get_if<hand_off::HandOff>(&answer)) {
    return {End::confirmed, request, std::move(*values), {}};
  }
  if (auto* refused = std::get_if<hand_off::HandOffRefused>(&answer)) {
    return {End::refused, request, std::nullopt, std::move(refused->reason)};
  }
  return {End::cancelled, request, std::nullopt,
          std::move(std::get<hand_off::HandOffCancelled>(answer).reason)};
}

}  // namespace

asio::awaitable<WaitOutcome> wait_for_hand_off(
    hand_off::PinHandOff::Registration registration, hand_off::PinRequest notice,
    const WaitSettings& settings, const std::optional<hand_off::PinRequestSender>& pin_request,
    PageWatch& page) {
  auto executor = co_await asio::this_coro::executor;
  // Held through a shared_ptr so that wake can hold a weak_ptr. A wake posted after the wait has
  // ended finds no timer and does nothing.
  auto sleep = std::make_shared<asio::steady_timer>(executor);
  // Ends the current sleep uncounted. Posted: the window calls it from its own thread.
  auto wake = [executor, weak = std::weak_ptr<asio::steady_timer>(sleep)] {
    asio::post(executor, [weak] {
      if (auto timer = weak.lock()) timer->cancel();
    });
  };
  registration.set_wake(wake);
  WatchingPage watching(page, wake);
  const hand_off::RequestId id = registration.id();
  notice.id = id;
  if (pin_request) pin_request->send(std::move(notice));

  for (int sleeps = 0;;) {
    if (page.gone()) {
      registration.close();
      co_return WaitOutcome{WaitOutcome::End::page_gone, id, std::nullopt, {}};
    }
    if (auto answer = registration.take_answer()) co_return outcome_of(id, std::move(*answer));
    if (sleeps >= settings.sleep_count) {
      // At the limit, close() can still return an answer that arrived during the last sleep.
      if (auto answer = registration.close()) co_return outcome_of(id, std::move(*answer));
      co_return WaitOutcome{WaitOutcome::End::timed_out, id, std::nullopt, {}};
    }
    sleep->expires_after(settings.sleep_unit);
    auto [woken] = co_await sleep->async_wait(asio::as_tuple(asio::use_awaitable));
    // A cancelled sleep ends with operation_aborted and is not counted, and the next pass restarts
    // a full unit. With the defaults, 60 uninterrupted one-second sleeps end the wait after about
    // a minute.
    if (!woken) ++sleeps;
  }
}

}  // namespace sign_lib::server
