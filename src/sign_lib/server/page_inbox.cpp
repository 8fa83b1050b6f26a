#include "sign_lib/server/page_inbox.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>

namespace sign_lib::server {

namespace asio = boost::asio;

// Outlives the inbox while a read is pending: the read's buffer lives here, and a read that
// completes after the inbox has gone finds `detached` set.
struct PageInbox::State {
  explicit State(const asio::any_io_executor& executor) : arrival(executor) {}

  bool detached = false;
  bool reading = false;
  boost::system::error_code ended;  // the error that ended the connection
  bool watching = false;
  std::function<void()> wake;
  PageBuffer buffer{kPageBufferLimit};
  std::deque<Message> kept;
  asio::steady_timer arrival;  // a waiting next() sleeps on it until a read completes
};

PageInbox::PageInbox(WebSocket& ws) : ws_(ws), state_(std::make_shared<State>(ws.get_executor())) {}

PageInbox::~PageInbox() {
  state_->detached = true;
  state_->wake = nullptr;
}

void PageInbox::start_read() {
  state_->reading = true;
  ws_.async_read(state_->buffer,
                 [this, state = state_](boost::system::error_code error, std::size_t) {
                   state->reading = false;
                   if (state->detached) return;
                   Message message{error, !error && ws_.got_text(), std::move(state->buffer)};
                   state->buffer = PageBuffer(kPageBufferLimit);
                   if (!message.text) message.payload = PageBuffer();
                   state->kept.push_back(std::move(message));
                   state->arrival.cancel();
                   if (error) {
                     state->ended = error;
                     if (state->watching && state->wake) state->wake();
                   } else if (state->watching && state->kept.size() < kMaxKeptMessages) {
                     start_read();
                   }
                 });
}

asio::awaitable<PageInbox::Message> PageInbox::next() {
  auto state = state_;
  if (state->kept.empty() && state->ended) co_return Message{state->ended};
  if (state->kept.empty() && !state->reading) start_read();
  while (state->kept.empty()) {
    state->arrival.expires_at(asio::steady_timer::time_point::max());
    co_await state->arrival.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  Message message = std::move(state->kept.front());
  state->kept.pop_front();
  co_return message;
}

void PageInbox::watch(std::function<void()> wake) {
  state_->watching = true;
  state_->wake = std::move(wake);
  if (!state_->reading && !state_->ended && state_->kept.size() < kMaxKeptMessages) start_read();
}

void PageInbox::stop_watching() {
  state_->watching = false;
  state_->wake = nullptr;
}

bool PageInbox::gone() const { return bool(state_->ended); }

}  // namespace sign_lib::server
