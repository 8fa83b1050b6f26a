#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <memory>

#include "sign_lib/server/page_stream.hpp"
#include "sign_lib/server/wait.hpp"

namespace sign_lib::server {

// Messages kept while the page's request waits for the window, at most this many: one more ends
// the connection (InboxError::too_many_kept_messages), which the request loop closes with a
// close frame that says why.
inline constexpr std::size_t kMaxKeptMessages = 8;

// Why the inbox ended a connection itself.
enum class InboxError { too_many_kept_messages = 1 };
boost::system::error_code make_error_code(InboxError error);

// The page's messages, in the order it sent them. Outside a wait the page is read only when the
// request loop asks for its next message. While a request waits for the window (watch()), a read
// is always pending: the messages it brings are kept for the request loop, and a page that goes
// wakes the watcher at once. Once the connection has ended no kept message is handed out: a page
// that has gone gets nothing run for it. Each message has a buffer of its own, released with it;
// the payload of a message that is not text is released when it arrives. Used on the
// connection's executor only.
class PageInbox final : public PageWatch {
 public:
  struct Message {
    boost::system::error_code error;  // the connection has ended when set
    bool text = false;
    PageBuffer payload;  // empty unless text
  };

  // The messages' buffers come from `memory`.
  PageInbox(WebSocket& ws, std::shared_ptr<PageMemory> memory);
  ~PageInbox();
  PageInbox(const PageInbox&) = delete;
  PageInbox& operator=(const PageInbox&) = delete;

  // The oldest kept message, else the outcome of the pending or a new read.
  boost::asio::awaitable<Message> next();

  // A request waits: reading goes on until stop_watching().
  void watch(std::function<void()> wake) override;
  void stop_watching() override;
  // A read has failed, the page has closed the connection, or it sent too much while waiting.
  bool gone() const override;

 private:
  struct State;
  void start_read();
  // The connection has ended: kept messages are dropped, a waiting next() and the watcher learn.
  void end(boost::system::error_code error);

  WebSocket& ws_;
  std::shared_ptr<State> state_;
};

}  // namespace sign_lib::server
