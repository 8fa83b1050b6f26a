/*
 * Provides unbounded status and PIN-request queues and a watch channel. The watch channel's
 * WatchState holds the latest optional SecretText, a version counter and the parked waits. send
 * and take_both change the value, advance the version and complete every parked wait with success.
 * A receiver whose consumed_version_ lags the version completes at once. Every completion is
 * posted to the waiter's executor after the mutex is released. Cancellation and abort_waits
 * complete removed waits with operation_aborted.
 */
#include "sign_lib/server/channels.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <vector>

#include "sign_lib/log/log.hpp"

namespace sign_lib::server {

std::string WsStatus::debug() const {
  return (kind == Kind::Success ? "Success(" : "Error(") + log::debug_quote(text) + ")";
}

std::pair<StatusSender, StatusReceiver> status_channel() { return unbounded_queue<WsStatus>(); }
std::pair<PinRequestSender, PinRequestReceiver> pin_request_channel() {
  return unbounded_queue<PinRequest>();
}

namespace detail {

using Handler = boost::asio::any_completion_handler<WatchReceiver::Signature>;

// `consumed` points at the receiver's consumed_version_, so the receiver must stay at its address
// while a wait is parked.
struct Waiter {
  std::uint64_t* consumed;
  boost::asio::any_io_executor executor;
  Handler handler;
};

struct WatchState {
  std::mutex mutex;
  std::optional<SecretText> value;  // a PIN travels here: wiped when replaced or taken
  std::uint64_t version = 0;
  bool sender_alive = true;
  // Ids key the waiters so that a cancellation finds its own entry even after others were removed.
  std::uint64_t next_waiter = 0;
  std::map<std::uint64_t, Waiter> waiters;
};

}  // namespace detail

namespace {

// Posting means the handler never runs inside the caller's frame or under the mutex.
void complete(detail::Waiter waiter, boost::system::error_code ec) {
  boost::asio::post(waiter.executor, [handler = std::move(waiter.handler), ec]() mutable {
    std::move(handler)(ec);
  });
}

// Advances the version and hands every waiter out for completion; caller holds the mutex.
std::vector<detail::Waiter> advance(detail::WatchState& state) {
  ++state.version;
  std::vector<detail::Waiter> woken;
  for (auto& [id, waiter] : state.waiters) {
    *waiter.consumed = state.version;
    woken.push_back(std::move(waiter));
  }
  state.waiters.clear();
  return woken;
}

void complete_all(std::vector<detail::Waiter> woken) {
  for (auto& waiter : woken) complete(std::move(waiter), {});
}

// Holds a weak_ptr so a registered cancellation does not keep the state alive. A waiter that was
// already completed is no longer in the map, so nothing happens.
struct CancelWait {
  std::weak_ptr<detail::WatchState> state;
  std::uint64_t id;
  void operator()(boost::asio::cancellation_type_t) const {
    auto locked = state.lock();
    if (!locked) return;
    std::optional<detail::Waiter> waiter;
    {
      std::lock_guard lock(locked->mutex);
      auto it = locked->waiters.find(id);
      if (it == locked->waiters.end()) return;
      waiter = std::move(it->second);
      locked->waiters.erase(it);
    }
    complete(std::move(*waiter), boost::asio::error::operation_aborted);
  }
};

}  // namespace

WatchSender::WatchSender(std::shared_ptr<detail::WatchState> state) : state_(std::move(state)) {}

WatchSender::~WatchSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->sender_alive = false;
}

void WatchSender::send(std::optional<SecretText> value) const {
  std::vector<detail::Waiter> woken;
  {
    std::lock_guard lock(state_->mutex);
    // Sending nullopt still advances the version and wakes the waiters.
    state_->value = std::move(value);
    woken = advance(*state_);
  }
  complete_all(std::move(woken));
}

WatchReceiver::WatchReceiver(std::shared_ptr<detail::WatchState> state)
    : state_(std::move(state)) {}

// Returns a copy of the current value without consuming the version.
std::optional<SecretText> WatchReceiver::borrow() const {
  std::lock_guard lock(state_->mutex);
  return state_->value;
}

void WatchReceiver::abort_waits() const {
  std::vector<detail::Waiter> aborted;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& [id, waiter] : state_->waiters) aborted.push_back(std::move(waiter));
    state_->waiters.clear();
  }
  for (auto& waiter : aborted) complete(std::move(waiter), boost::asio::error::operation_aborted);
}

void WatchReceiver::start_wait(const boost::asio::any_io_executor& executor,
                               boost::asio::any_completion_handler<Signature> handler) {
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  std::unique_lock lock(state_->mutex);
  // For example, if consumed is 3 and the version is 4, the wait completes at once and consumed
  // becomes 4.
  if (state_->version != consumed_version_) {
    consumed_version_ = state_->version;
    lock.unlock();
    complete(detail::Waiter{&consumed_version_, executor, std::move(handler)}, {});
    return;
  }
  std::uint64_t id = state_->next_waiter++;
  state_->waiters.emplace(id, detail::Waiter{&consumed_version_, executor, std::move(handler)});
  lock.unlock();
  // The cancellation handler is installed after unlocking; CancelWait takes the mutex itself.
  if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{state_, id});
}

std::pair<WatchSender, WatchReceiver> watch_channel() {
  auto state = std::make_shared<detail::WatchState>();
  return {WatchSender(state), WatchReceiver(state)};
}
std::pair<WatchSender, WatchReceiver> pin_channel() { return watch_channel(); }
std::pair<WatchSender, WatchReceiver> slot_channel() { return watch_channel(); }

std::optional<std::pair<SecretText, SecretText>> take_both(WatchReceiver& first,
                                                           WatchReceiver& second) {
  std::vector<detail::Waiter> woken_first, woken_second;
  std::optional<std::pair<SecretText, SecretText>> taken;
  {
    // scoped_lock takes both mutexes without deadlock whatever the argument order.
    std::scoped_lock lock(first.state_->mutex, second.state_->mutex);
    if (!first.state_->value || !second.state_->value) return std::nullopt;
    // Both values are taken together or not at all. Both slots are then reset and both versions
    // advanced, so waiters on either side see the take.
    taken.emplace(std::move(*first.state_->value), std::move(*second.state_->value));
    first.state_->value.reset();
    second.state_->value.reset();
    woken_first = advance(*first.state_);
    woken_second = advance(*second.state_);
  }
  complete_all(std::move(woken_first));
  complete_all(std::move(woken_second));
  return taken;
}

}  // namespace sign_lib::server
