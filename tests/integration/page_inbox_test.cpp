// A page's inbox on a real TLS WebSocket connection, driven the way the request loop and a
// waiting request drive it: when it reads ahead, and what it does when the page goes.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sign_lib/server/page_inbox.hpp"
#include "sign_lib/server/tls_listener.hpp"
#include "support/server_harness.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using sign_lib::server::PageInbox;
using sign_lib::server::WebSocket;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// What the server side saw: the texts next() handed out, in order, and the error that ended them.
struct Seen {
  std::vector<std::string> texts;
  boost::system::error_code error;
  bool woken = false;  // the watcher learnt that the page went
  bool gone = false;
  std::chrono::milliseconds wake_delay{0};  // from the page's departure to the wake
};

std::string text_of(const PageInbox::Message& message) {
  auto data = message.payload.cdata();
  return {static_cast<const char*>(data.data()), data.size()};
}

// The server side of one connection on a thread of its own; `script` drives the inbox.
class InboxServer {
 public:
  using Script = std::function<asio::awaitable<void>(PageInbox&, InboxServer&)>;

  InboxServer() : gate_(io_), work_(io_.get_executor()) {
    test_support::make_dev_certs(certs_.path());
    sign_lib::server::ListenerOptions options;
    options.port = 0;
    options.certs_dir = certs_.path();
    auto secure = sign_lib::server::create_secure_listener(options);
    if (!secure) throw std::runtime_error("no listener");
    tls_ = secure->tls;
    acceptor_.emplace(io_);
    acceptor_->assign(tcp::v4(), secure->listener.release());
    port_ = acceptor_->local_endpoint().port();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~InboxServer() {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  std::unique_ptr<WssClient> connect(Script script) {
    asio::co_spawn(io_, serve(std::move(script)), asio::detached);
    return std::make_unique<WssClient>(port_, certs_.path() / "dev-ca.pem",
                                       std::string(sign_lib::server::tls_host_name()));
  }

  // The script waits here until the test opens the gate.
  asio::awaitable<void> gate() {
    gate_.expires_at(asio::steady_timer::time_point::max());
    co_await gate_.async_wait(kTuple);
  }
  void open_gate() {
    asio::post(io_, [this] { gate_.cancel(); });
  }
  // The script tells the test that it has come this far.
  void reached() { reached_.set_value(); }
  bool wait_reached() { return reached_future_.wait_for(10s) == std::future_status::ready; }
  bool wait_done() { return done_future_.wait_for(20s) == std::future_status::ready; }

  // A pause of the request loop, as for a job on the blocking pool.
  static asio::awaitable<void> pause(std::chrono::milliseconds length) {
    asio::steady_timer timer(co_await asio::this_coro::executor, length);
    co_await timer.async_wait(kTuple);
  }

  Seen seen;

 private:
  asio::awaitable<void> serve(Script script) {
    auto [accept_error, socket] = co_await acceptor_->async_accept(kTuple);
    if (accept_error) co_return;
    WebSocket ws(std::move(socket), *tls_);
    auto [tls_error] =
        co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, kTuple);
    auto [ws_error] = co_await ws.async_accept(kTuple);
    if (!tls_error && !ws_error) {
      PageInbox inbox(ws, std::make_shared<sign_lib::server::PageMemory>());
      co_await script(inbox, *this);
    }
    done_.set_value();
  }

  test_support::TempDir certs_{"inkwarden-inbox"};
  asio::io_context io_;
  std::optional<tcp::acceptor> acceptor_;
  sign_lib::server::TlsAcceptor tls_;
  std::uint16_t port_ = 0;
  asio::steady_timer gate_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::promise<void> reached_, done_;
  std::future<void> reached_future_ = reached_.get_future();
  std::future<void> done_future_ = done_.get_future();
  std::thread thread_;
};

// Hands out messages until `count` texts came or the connection ended, pausing before each as
// for a direct job.
asio::awaitable<void> take(PageInbox& inbox, Seen& seen, std::size_t count,
                           std::chrono::milliseconds job = 0ms) {
  while (seen.texts.size() < count) {
    if (job > 0ms) co_await InboxServer::pause(job);
    auto message = co_await inbox.next();
    if (message.error) {
      seen.error = message.error;
      co_return;
    }
    seen.texts.push_back(text_of(message));
  }
}

// Messages kept while a request waited are answered afterwards by jobs that take a while; the
// page meanwhile sends nine more, as it may without a waiting request: they wait unread and are
// all answered in order.
TEST(PageInbox, MessagesAreReadAheadOnlyWhileARequestWaits) {
  InboxServer server;
  auto page = server.connect([](PageInbox& inbox, InboxServer& side) -> asio::awaitable<void> {
    co_await take(inbox, side.seen, 1);
    inbox.watch([] {});
    side.reached();
    co_await side.gate();
    inbox.stop_watching();
    co_await take(inbox, side.seen, 12, 100ms);
  });
  page->send_text("window request");
  ASSERT_TRUE(server.wait_reached());
  page->send_text("kept 1");
  page->send_text("kept 2");
  std::this_thread::sleep_for(300ms);
  server.open_gate();
  for (int i = 1; i <= 9; ++i) page->send_text("ahead " + std::to_string(i));
  ASSERT_TRUE(server.wait_done());
  EXPECT_FALSE(server.seen.error) << server.seen.error.message();
  std::vector<std::string> expected = {"window request", "kept 1", "kept 2"};
  for (int i = 1; i <= 9; ++i) expected.push_back("ahead " + std::to_string(i));
  EXPECT_EQ(server.seen.texts, expected);
}

// While a request waits a read is always pending: a page that goes (FIN or reset), also one
// with messages kept, or one over the bound of kept messages, wakes the watcher at once, and
// nothing it kept is handed out.
TEST(PageInbox, APageThatGoesWhileARequestWaitsWakesTheWaitAtOnce) {
  enum class Leaves { fin, reset, overflows };
  struct Case {
    const char* name;
    int sent_while_waiting;
    Leaves leaves;
  };
  const Case cases[] = {
      {"FIN", 0, Leaves::fin},
      {"reset", 0, Leaves::reset},
      {"FIN after kept messages", 3, Leaves::fin},
      {"reset after kept messages", 3, Leaves::reset},
      {"nine messages while waiting", 9, Leaves::overflows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InboxServer server;
    // When the page left, for the server's thread.
    auto left_at = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0);
    auto page =
        server.connect([left_at](PageInbox& inbox, InboxServer& side) -> asio::awaitable<void> {
          co_await take(inbox, side.seen, 1);
          asio::steady_timer woken(co_await asio::this_coro::executor, 10s);
          inbox.watch([&woken] { woken.cancel(); });
          side.reached();
          auto [error] = co_await woken.async_wait(kTuple);
          side.seen.woken = error == asio::error::operation_aborted;
          side.seen.wake_delay = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now().time_since_epoch() -
              std::chrono::steady_clock::duration(left_at->load()));
          side.seen.gone = inbox.gone();
          inbox.stop_watching();
          co_await take(inbox, side.seen, 2);
        });
    page->send_text("window request");
    ASSERT_TRUE(server.wait_reached());
    auto leave_now = [&] {
      *left_at = std::chrono::steady_clock::now().time_since_epoch().count();
    };
    if (c.leaves == Leaves::overflows) leave_now();
    for (int i = 0; i < c.sent_while_waiting; ++i) page->send_text("kept");
    if (c.leaves != Leaves::overflows) {
      std::this_thread::sleep_for(200ms);
      leave_now();
      if (c.leaves == Leaves::fin) page->drop();
      if (c.leaves == Leaves::reset) page->reset();
    }
    ASSERT_TRUE(server.wait_done());
    EXPECT_TRUE(server.seen.woken);
    EXPECT_LT(server.seen.wake_delay, 500ms);
    EXPECT_TRUE(server.seen.gone);
    EXPECT_EQ(server.seen.texts, std::vector<std::string>{"window request"});
    EXPECT_TRUE(server.seen.error);
    if (c.leaves == Leaves::overflows) {
      EXPECT_EQ(server.seen.error, sign_lib::server::make_error_code(
                                       sign_lib::server::InboxError::too_many_kept_messages));
    }
  }
}

}  // namespace
