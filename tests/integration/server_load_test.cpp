// Many pages, stalled and hostile clients, pages that go away, and the accept loop's end.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/error.hpp>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "support/server_harness.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test_support::count_of;
using tcp = boost::asio::ip::tcp;

// A plain TCP connection to the server, without TLS.
struct RawConnection {
  explicit RawConnection(std::uint16_t port) : socket(io) {
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }
  boost::asio::io_context io;
  tcp::socket socket;
};

// Blocking reads on `fd` give up after `timeout` ("would block").
void limit_reads(int fd, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

// A field of /proc/<pid>/status in KiB ("VmHWM:", "VmRSS:").
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

Json ask(WssClient& page, const std::string& request) {
  page.send_text(request);
  auto reply = page.read(30s);
  return reply ? Json::parse(*reply) : Json();
}

TEST(ServerLoadTest, FiveHundredPagesListingAtOnceAreAllAnswered) {
  ServerHost host;
  std::vector<std::unique_ptr<WssClient>> pages;
  for (int i = 0; i < 500; ++i) pages.push_back(host.page());
  for (auto& page : pages) page->send_text(R"({"get_certificates":true})");
  int answered = 0;
  for (auto& page : pages) {
    auto reply = page->read(300s);
    ASSERT_TRUE(reply) << "page " << answered << ": " << page->last_error().message();
    auto list = Json::parse(*reply)["result"];
    EXPECT_EQ(list.size(), 2u) << *reply;
    ++answered;
  }
  EXPECT_EQ(answered, 500);
}

TEST(ServerLoadTest, StalledHandshakesAndGarbageDelayNobody) {
  ServerHostOptions options;
  options.handshake_time_limit = 10min;  // the stalled ones stay for the whole test
  ServerHost host(options);
  RawConnection stalled(host.port());  // connects and never starts its TLS handshake
  RawConnection half(host.port());     // starts a handshake and stops in the middle
  boost::asio::write(half.socket, boost::asio::buffer(std::string("\x16\x03\x01\x02\x00\x01", 6)));
  RawConnection garbage(host.port());
  boost::asio::write(garbage.socket,
                     boost::asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
  EXPECT_TRUE(host.wait_for_log("TLS handshake başarısız: ", 1, 10s)) << host.log();
  // The accept event names the client's loopback address and port.
  EXPECT_NE(host.log().find("[WSS] Yeni TCP bağlantısı kabul edildi. Peer: 127.0.0.1:" +
                            std::to_string(stalled.socket.local_endpoint().port())),
            std::string::npos);

  for (int i = 0; i < 3; ++i) {
    auto page = host.page();
    page->send_text(R"({"get_certificates":true})");
    auto reply = page->read(60s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(Json::parse(*reply)["result"].size(), 2u);
  }
  EXPECT_EQ(count_of(host.log(), "TLS handshake başarısız: "), 1u);
}

TEST(ServerLoadTest, APageClosingDuringASignJobLeavesTheJobToFinish) {
  ServerHostOptions options;
  options.report_jobs = true;
  ServerHost host(options);
  const auto& rsa = host.hsm().rsa();
  auto page = host.page();
  const std::string hash(64, 'a');  // 32 bytes, the length an RSA key signs
  page->send_text(Json{{"slot_id", rsa.slot_id_text}, {"pin", rsa.pin}, {"hash", hash}}.dump());
  page->drop();
  EXPECT_TRUE(host.expect_line("job sign data=yes", 60s));
  // The lost reply is not logged; the next read ends the connection with a warning.
  EXPECT_TRUE(host.wait_for_log("WebSocket hatası: ", 1, 10s)) << host.log();

  auto next = host.page();
  next->send_text(R"({"get_certificates":1})");
  auto reply = next->read(60s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(Json::parse(*reply)["result"].size(), 2u);
  EXPECT_EQ(count_of(host.log(), "WebSocket hatası: "), 1u);
}

TEST(ServerLoadTest, RunningOutOfDescriptorsPausesAcceptingUntilTheyAreBack) {
  ServerHostOptions options;
  options.softhsm = false;
  options.accept_retry_pause = 20ms;
  ServerHost host(options);
  const std::string burst =
      "[WSS][UYARI] listener.accept() geçici olarak başarısız, 20 ms aralıklarla yeniden "
      "deneniyor: kind=";
  const std::string back = "[WSS] listener.accept() yeniden bağlantı kabul ediyor.";
  auto before = host.page();
  // Every connection stays open, so no descriptor comes free while the limit is down.
  std::vector<std::unique_ptr<RawConnection>> queued;
  std::vector<std::unique_ptr<WssClient>> pages;
  for (std::size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    host.command("limit-fds");
    queued.push_back(std::make_unique<RawConnection>(host.port()));  // waits in the queue
    ASSERT_TRUE(host.wait_for_log(burst, round, 10s)) << host.log();
    std::this_thread::sleep_for(300ms);  // many failed tries, one line
    host.command("unlimit-fds");
    pages.push_back(host.page());
    EXPECT_EQ(ask(*pages.back(), "{}"), Json({{"error", "Eksik parametreler"}}));
    EXPECT_TRUE(host.wait_for_log(back, round, 10s)) << host.log();
  }
  EXPECT_EQ(ask(*before, "{}"), Json({{"error", "Eksik parametreler"}}));
  auto log = host.log();
  EXPECT_EQ(count_of(log, burst), 2u) << log;
  EXPECT_EQ(count_of(log, back), 2u);
  EXPECT_NE(log.find(burst + "Uncategorized, Too many open files (os error 24)"), std::string::npos)
      << log;
  EXPECT_EQ(count_of(log, "[WSS][HATA]"), 0u);
}

TEST(ServerLoadTest, AnyOtherAcceptFailureStopsTheServerForGoodAndLogsOnce) {
  ServerHostOptions options;
  options.softhsm = false;
  ServerHost host(options);
  auto before = host.page();  // served before the failure
  host.command("shutdown-listener");
  const std::string error_event =
      "[WSS][HATA] listener.accept() başarısız oldu, accept döngüsü SONLANIYOR: kind=";
  const std::string warn_event =
      "[WSS][UYARI] accept döngüsü sona erdi. WebSocket sunucusu DURDU (artık yeni bağlantı "
      "kabul edilmiyor).";
  const std::string stop_line =
      "[THREAD][UYARI] WSS arka plan thread'i SONLANIYOR (runtime block_on döndü). Sunucu artık "
      "çalışmıyor.";
  ASSERT_TRUE(host.wait_for_log(stop_line, 1, 20s)) << host.log();
  auto log = host.log();
  EXPECT_EQ(count_of(log, error_event), 1u) << log;
  EXPECT_EQ(count_of(log, warn_event), 1u);
  EXPECT_LT(log.find(error_event), log.find(warn_event));
  EXPECT_LT(log.find(warn_event), log.find(stop_line));

  // Nothing listens any more; the host (the window) lives on.
  boost::asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), host.port()), ec);
  EXPECT_EQ(ec, boost::asio::error::connection_refused);
  host.process_command_line("ping");
  EXPECT_TRUE(host.expect_line("pong", 10s));
  EXPECT_EQ(count_of(host.log(), error_event), 1u);
}

TEST(ServerLoadTest, HandshakesNotDoneWithinTheLimitAreClosedWhileOthersAreServed) {
  ServerHostOptions options;
  options.softhsm = false;
  options.handshake_time_limit = 1500ms;
  ServerHost host(options);
  auto start = std::chrono::steady_clock::now();

  RawConnection bare(host.port());  // never starts its TLS handshake
  RawConnection half_record(host.port());
  boost::asio::write(half_record.socket,
                     boost::asio::buffer(std::string("\x16\x03\x01\x02\x00\x01", 6)));
  // TLS done, then half an upgrade request.
  boost::asio::io_context io;
  boost::asio::ssl::context client_tls(boost::asio::ssl::context::tls_client);
  boost::asio::ssl::stream<tcp::socket> half_upgrade(io, client_tls);
  half_upgrade.next_layer().connect(
      tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), host.port()));
  half_upgrade.handshake(boost::asio::ssl::stream_base::client);
  boost::asio::write(half_upgrade,
                     boost::asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: ")));

  // Meanwhile another page is served.
  auto page = host.page();
  EXPECT_EQ(ask(*page, "{}"), Json({{"error", "Eksik parametreler"}}));

  // Each stalled connection is closed by the server after the limit, not by the read's own
  // time-out.
  std::array<char, 64> sink{};
  for (tcp::socket* socket : {&bare.socket, &half_record.socket, &half_upgrade.next_layer()}) {
    limit_reads(socket->native_handle(), 8s);
    boost::system::error_code ec;
    if (socket == &half_upgrade.next_layer()) {
      half_upgrade.read_some(boost::asio::buffer(sink), ec);
    } else {
      socket->read_some(boost::asio::buffer(sink), ec);
    }
    EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset ||
                ec == boost::asio::ssl::error::stream_truncated)
        << ec.message();
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 1400ms);
  EXPECT_LT(elapsed, 6s);

  ASSERT_TRUE(host.wait_for_log("handshake başarısız: ", 3, 5s)) << host.log();
  auto log = host.log();
  EXPECT_EQ(count_of(log, "TLS handshake başarısız: "), 2u) << log;
  EXPECT_EQ(count_of(log, "WebSocket handshake başarısız: "), 1u) << log;
  EXPECT_EQ(count_of(log, "message: \"Connection timed out\""), 3u) << log;
  // The served page stays.
  EXPECT_EQ(ask(*page, "{}"), Json({{"error", "Eksik parametreler"}}));
}

// Each page starts a 2 MiB text (in 4 KiB frames) and never ends it: its connection is closed
// once 1 MiB has come, so the server holds at most 60 MiB for them at once (about 30 MiB
// measured); with a 16 MiB message limit the 60 partial messages took over 160 MiB and stayed.
TEST(ServerLoadTest, SixtyPagesSendingTwoMegabyteTextsLeaveMemoryAlone) {
  ServerHostOptions options;
  options.softhsm = false;
  ServerHost host(options);
  std::vector<std::unique_ptr<WssClient>> pages;
  for (int i = 0; i < 60; ++i) pages.push_back(host.page());
  const long peak_before = status_kib(host.pid(), "VmHWM:");
  const std::string text(2 << 20, 'x');
  for (auto& page : pages) {
    try {
      page->send_text_start(text);
    } catch (const std::runtime_error&) {
      // the server may close before all of it is written
    }
  }
  bool all_closed = host.wait_for_log("WebSocket hatası: ", 60, 20s);
  const long peak_growth = status_kib(host.pid(), "VmHWM:") - peak_before;
  EXPECT_LT(peak_growth, 96 * 1024) << "KiB";
  EXPECT_TRUE(all_closed) << host.log();
}

// Both causes used to be logged as the TLS shutdown's "application data after close notify".
TEST(ServerLoadTest, AReadErrorsWarningNamesItsFirstCause) {
  ServerHostOptions options;
  options.softhsm = false;
  ServerHost host(options);
  namespace websocket = boost::beast::websocket;
  struct Case {
    std::string text;
    websocket::error cause;  // closes with 1007 and 1009
  };
  const std::vector<Case> cases = {
      {"{\"pin\":\"\xff\xfe\"}", websocket::error::bad_frame_payload},
      {std::string(2 << 20, 'x'), websocket::error::message_too_big},
  };
  std::size_t warnings = 0;
  for (const auto& c : cases) {
    auto cause = boost::system::error_code(c.cause).message();
    SCOPED_TRACE(cause);
    auto page = host.page();
    try {
      page->send_text(c.text);
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(page->read(10s));
    ASSERT_TRUE(host.wait_for_log("WebSocket hatası: ", ++warnings, 10s)) << host.log();
    EXPECT_EQ(count_of(host.log(), "message: \"" + cause + "\""), 1u) << host.log();
  }
  EXPECT_EQ(count_of(host.log(), "close notify"), 0u) << host.log();
}

}  // namespace
