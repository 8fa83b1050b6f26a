// Many pages, stalled and hostile clients, pages that go away, and the accept loop's end.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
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
  ServerHost host;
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
  page->send_text(Json{{"slot_id", rsa.slot_id_text}, {"pin", rsa.pin}, {"hash", "00"}}.dump());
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

TEST(ServerLoadTest, AcceptFailingStopsTheServerForGoodAndLogsOnce) {
  ServerHostOptions options;
  options.softhsm = false;
  ServerHost host(options);
  auto before = host.page();  // served before the failure
  host.command("limit-fds");
  RawConnection refused_by_accept(host.port());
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
  EXPECT_NE(log.find("Too many open files (os error 24)"), std::string::npos) << log;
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

}  // namespace
