/*
 * Reads a page's WebSocket messages into buffers from page memory. The state is shared with the
 * pending read, so that read may finish after the inbox is gone. Each completed read moves its
 * buffer into a kept message, gives the state a fresh buffer, and cancels the arrival timer to
 * wake a next() that is sleeping. next() hands out kept messages first; otherwise it starts a read
 * if none is pending and sleeps. watch() chains reads back to back, so a page that closes is
 * noticed while a request waits. end() records the error that stops all of this.
 */
#include "sign_lib/server/page_inbox.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>

namespace sign_lib::server {

namespace asio = boost::asio;

namespace {

class InboxCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "page_inbox"; }
  std::string message(int) const override {
    return "more messages than are kept while a request waits";
  }
};

}  // namespace

boost::system::error_code make_error_code(InboxError error) {
  static const InboxCategory category;
  return {static_cast<int>(error), category};
}

// Outlives the inbox while a read is pending: the read's buffer lives here, and a read that
// completes after the inbox has gone finds `detached` set.
struct PageInbox::State {
  State(const asio::any_io_executor& executor, std::shared_ptr<PageMemory> page_memory)
      : memory(std::move(page_memory)),
        allocator(*memory),
        buffer(kPageBufferLimit, allocator),
        arrival(executor) {}

  bool detached = false;
  bool reading = false;             // a read is pending
  bool watching = false;            // a request waits: every read is followed by the next
  boost::system::error_code ended;  // the error that ended the connection
  std::function<void()> wake;
  std::shared_ptr<PageMemory> memory;  // outlives every buffer of the state
  PageAllocator<char> allocator;
  PageBuffer buffer;
  std::deque<Message> kept;
  asio::steady_timer arrival;  // a waiting next() sleeps on it until a read completes
};

PageInbox::PageInbox(WebSocket& ws, std::shared_ptr<PageMemory> memory)
    : ws_(ws), state_(std::make_shared<State>(ws.get_executor(), std::move(memory))) {}

// A pending read still holds the state. Setting `detached` makes its completion return without
// touching `ws_` or this object. Clearing the kept messages releases their page memory now.
PageInbox::~PageInbox() {
  state_->detached = true;
  state_->wake = nullptr;
  state_->kept.clear();
}

// Cancelling the timer wakes a sleeping next(), which then returns the error. The watcher is
// called only while a request waits.
void PageInbox::end(boost::system::error_code error) {
  state_->ended = error;
  state_->kept.clear();
  state_->arrival.cancel();
  if (state_->watching && state_->wake) state_->wake();
}

void PageInbox::start_read() {
  state_->reading = true;
  ws_.async_read(state_->buffer,
                 [this, state = state_](boost::system::error_code error, std::size_t) {
                   // Cleared first, so that next() or watch() may start another read from here on.
                   state->reading = false;
                   if (state->detached) return;
                   wipe_read_buffer(ws_, false);
                   if (error) {
                     end(error);
                     return;
                   }
                   // The filled buffer moves into the message, and a new one with the same limit
                   // replaces it. The message keeps its bytes while the next read fills the new
                   // buffer.
                   Message message{{}, ws_.got_text(), std::move(state->buffer)};
                   state->buffer = PageBuffer(kPageBufferLimit, state->allocator);
                   // A message that is not text gets an empty buffer in place of its payload, so
                   // its bytes are released at once.
                   if (!message.text) message.payload = PageBuffer(state->allocator);
                   state->kept.push_back(std::move(message));
                   // Wakes a sleeping next(). Outside a wait, no further read starts until next()
                   // asks for one.
                   state->arrival.cancel();
                   if (!state->watching) return;
                   // Example: with 8 messages already kept, a ninth that arrives during a wait
                   // makes 9 > kMaxKeptMessages and ends the connection.
                   if (state->kept.size() > kMaxKeptMessages) {
                     end(make_error_code(InboxError::too_many_kept_messages));
                     return;
                   }
                   start_read();
                 });
}

asio::awaitable<PageInbox::Message> PageInbox::next() {
  // The coroutine holds its own reference to the state across its suspensions.
  auto state = state_;
  for (;;) {
    // An ended connection comes before any kept message, so a page that has gone gets nothing
    // handed out.
    if (state->ended) co_return Message{state->ended, false, PageBuffer(state->allocator)};
    if (!state->kept.empty()) {
      Message message = std::move(state->kept.front());
      state->kept.pop_front();
      co_return message;
    }
    if (!state->reading) start_read();
    // The timer never expires on its own: only a cancel, from a completed read or from end(), ends
    // the wait. as_tuple turns the cancel into a value instead of an exception. The loop then
    // checks again.
    state->arrival.expires_at(asio::steady_timer::time_point::max());
    co_await state->arrival.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void PageInbox::watch(std::function<void()> wake) {
  state_->watching = true;
  state_->wake = std::move(wake);
  // A pending read needs no new one: its completion goes on reading while `watching` is set.
  if (!state_->reading && !state_->ended) start_read();
}

void PageInbox::stop_watching() {
  // A pending read is left to finish. Its message is kept, but no read follows it.
  state_->watching = false;
  state_->wake = nullptr;
}

bool PageInbox::gone() const { return bool(state_->ended); }

}  // namespace sign_lib::server
