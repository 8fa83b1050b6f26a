// Signing with the PIN and slot the window hands over, through the server host standing in for
// the window, with a sleep unit of 100 ms instead of one second.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "sign_lib/common/text.hpp"
#include "sign_lib/server/blocking_pool.hpp"
#include "sign_lib/server/channels.hpp"
#include "sign_lib/server/page_protocol.hpp"
#include "sign_lib/server/tls_listener.hpp"
#include "sign_lib/server/wait.hpp"
#include "support/server_harness.hpp"
#include "support/signature_check.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

const std::string kWaiting = "{\"info\":\"PIN veya Slot ID eksik, UI\u2019dan bekleniyor...\"}";
const std::string kTimedOut = R"j({"error":"PIN veya Slot ID alınamadı (timeout)"})j";
const std::string kTimeoutStatus = "status Error(\"Süre doldu, PIN girilmedi.\")";

Bytes from_base64(const std::string& text) {
  auto bytes = sign_lib::text::base64_decode_strict(text);
  return bytes ? *bytes : Bytes{};
}

TEST(WindowAssistedConstants, TheProductWaitsSixtyOneSecondSleepsOnPort3857) {
  using namespace sign_lib::server;
  EXPECT_EQ(kSleepUnit, std::chrono::seconds(1));
  EXPECT_EQ(kSleepCount, 60);
  EXPECT_EQ(WaitSettings{}.sleep_unit, std::chrono::seconds(1));
  EXPECT_EQ(WaitSettings{}.sleep_count, 60);
  EXPECT_EQ(kServerPort, 3857);
  EXPECT_EQ(ListenerOptions{}.port, 3857);
  EXPECT_FALSE(ListenerOptions{}.certs_dir);
  EXPECT_EQ(bind_address_text(kServerPort), "127.0.0.1:3857");
  EXPECT_EQ(tls_host_name(), INKWARDEN_TLS_HOST_NAME);
  EXPECT_EQ(kMaxBlockingThreads, 512u);
  EXPECT_EQ(kMaxJsonNesting, 127);
}

TEST(WindowAssistedConstants, StatusDebugRenderingQuotesTheText) {
  using sign_lib::server::WsStatus;
  EXPECT_EQ(WsStatus::success("İmzalama Başarılı").debug(), "Success(\"İmzalama Başarılı\")");
  EXPECT_EQ(WsStatus::error("a \"b\"\n").debug(), R"(Error("a \"b\"\n"))");
}

class WindowAssistedTest : public ::testing::Test {
 protected:
  static ServerHostOptions options() {
    ServerHostOptions o;
    o.sleep_unit = 100ms;
    return o;
  }
  ServerHost host_{options()};
  const SoftHsmToken& rsa_ = host_.hsm().rsa();
  Bytes hash_ = Bytes(32, 0x5a);
  std::string request_ = Json{{"hash", sign_lib::text::hex_lower(hash_)}}.dump();

  void expect_signed_by_rsa(const std::optional<std::string>& text) {
    ASSERT_TRUE(text);
    auto reply = Json::parse(*text);
    ASSERT_TRUE(reply.contains("result")) << *text;
    EXPECT_EQ(reply["messages"], Json::array({"İmzalama başarılı"}));
    EXPECT_EQ(from_base64(reply["result"]["certificate"].get<std::string>()), rsa_.cert);
    EXPECT_TRUE(test_support::verify_token_signature(
        rsa_.cert, hash_, from_base64(reply["result"]["signature"].get<std::string>())));
  }
};

TEST_F(WindowAssistedTest, ValuesWrittenBeforeTheRequestSignAtOnceAndAreUsedUp) {
  host_.command("pin " + rsa_.pin);
  host_.command("slot " + rsa_.slot_id_text);
  auto page = host_.page();
  // The page's own certificate, uuid and slot are not used on this path.
  page->send_text(Json{
      {"hash", sign_lib::text::hex_lower(hash_)},
      {"slot_id", "999"},
      {"certificate", sign_lib::text::base64_encode(host_.hsm().ec().cert)},
      {"uuid",
       "sayfa-1"}}.dump());
  EXPECT_EQ(page->read(10s), kWaiting);
  auto reply = page->read(60s);
  EXPECT_TRUE(host_.expect_line("status Success(\"İmzalama başarılı\")", 10s));
  expect_signed_by_rsa(reply);
  EXPECT_FALSE(Json::parse(reply.value_or("{}"))["result"].contains("uuid"));

  host_.poll(200ms);
  EXPECT_TRUE(host_.seen("pin_request").empty()) << "nothing to ask when the values are there";
  // One confirmation serves one request.
  host_.process_command_line("values");
  EXPECT_EQ(host_.expect_line("values", 10s), "values pin=empty slot=empty");
}

TEST_F(WindowAssistedTest, PinFirstThenSlotThirtySleepsLaterSignsAtTheSecondWrite) {
  host_.command("pin " + rsa_.pin);
  auto page = host_.page();
  page->send_text(request_);
  EXPECT_EQ(page->read(10s), kWaiting);
  EXPECT_TRUE(host_.expect_line("pin_request", 10s));
  std::this_thread::sleep_for(3s);  // 30 sleep units
  host_.command("slot " + rsa_.slot_id_text);
  expect_signed_by_rsa(page->read(60s));
  EXPECT_TRUE(host_.expect_line("status Success(", 10s));
}

TEST_F(WindowAssistedTest, OnlyThePinTimesOutThenTellsTheWindow) {
  host_.command("pin " + rsa_.pin);
  auto page = host_.page();
  page->send_text(request_);
  EXPECT_EQ(page->read(10s), kWaiting);
  EXPECT_EQ(page->read(60s), kTimedOut);
  EXPECT_TRUE(host_.expect_line(kTimeoutStatus, 10s));
  // The wait leaves the values where they are, and the page can ask again.
  host_.process_command_line("values");
  EXPECT_EQ(host_.expect_line("values", 10s), "values pin=set slot=empty");
  page->send_text("{}");
  EXPECT_EQ(page->read(10s), R"({"error":"Eksik parametreler"})");
}

TEST_F(WindowAssistedTest, EmptyWritesDuringTheWaitAreNotCountedAsSleeps) {
  auto page = host_.page();
  page->send_text(request_);
  EXPECT_EQ(page->read(10s), kWaiting);
  // Longer than 60 sleep units, with a change in every unit.
  auto until = std::chrono::steady_clock::now() + 8s;
  while (std::chrono::steady_clock::now() < until) {
    host_.command("pin-empty");
    std::this_thread::sleep_for(40ms);
  }
  host_.command("pin " + rsa_.pin);
  host_.command("slot " + rsa_.slot_id_text);
  expect_signed_by_rsa(page->read(60s));
}

TEST_F(WindowAssistedTest, TwoWaitingPagesAndOneConfirmationSignOnce) {
  auto first = host_.page();
  auto second = host_.page();
  first->send_text(request_);
  second->send_text(request_);
  EXPECT_EQ(first->read(10s), kWaiting);
  EXPECT_EQ(second->read(10s), kWaiting);
  EXPECT_TRUE(host_.expect_line("pin_request", 10s));
  EXPECT_TRUE(host_.expect_line("pin_request", 10s));

  host_.command("pin " + rsa_.pin);
  host_.command("slot " + rsa_.slot_id_text);
  auto a = first->read(60s), b = second->read(60s);
  ASSERT_TRUE(a && b);
  int signed_count = (a->find("\"signature\"") != std::string::npos) +
                     (b->find("\"signature\"") != std::string::npos);
  EXPECT_EQ(signed_count, 1) << *a << "\n" << *b;
  EXPECT_TRUE(*a == kTimedOut || *b == kTimedOut) << *a << "\n" << *b;
  EXPECT_TRUE(host_.expect_line("status Success(", 10s));
  EXPECT_TRUE(host_.expect_line(kTimeoutStatus, 10s));
}

TEST_F(WindowAssistedTest, ResultsWithoutTextsGiveTheDefaultStatusTexts) {
  struct Case {
    std::string fake;
    std::string status;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"data", "status Success(\"İmzalama Başarılı\")",
       R"({"errors":[],"messages":[],"result":{"signature":"AA=="}})"},
      {"nodata", "status Error(\"İmzalama Başarısız\")",
       R"({"error":"İmzalama başarısız","errors":[],"messages":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fake);
    host_.command("sign-fake " + c.fake);
    host_.command("pin " + rsa_.pin);
    host_.command("slot " + rsa_.slot_id_text);
    auto page = host_.page();
    page->send_text(request_);
    EXPECT_EQ(page->read(10s), kWaiting);
    EXPECT_EQ(page->read(60s), c.reply);
    EXPECT_EQ(host_.expect_line("status ", 10s), c.status);
  }
}

TEST_F(WindowAssistedTest, AWrongPinGivesTheFirstErrorAsStatusAndTheFailureReply) {
  host_.command("pin 0000");
  host_.command("slot " + rsa_.slot_id_text);
  auto page = host_.page();
  page->send_text(request_);
  EXPECT_EQ(page->read(10s), kWaiting);
  auto text = page->read(60s);
  ASSERT_TRUE(text);
  auto reply = Json::parse(*text);
  EXPECT_EQ(reply["error"], "İmzalama başarısız");
  ASSERT_FALSE(reply["errors"].empty()) << *text;
  auto status = host_.expect_line("status Error(", 10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, "status " + sign_lib::server::WsStatus::error(reply["errors"][0]).debug());
}

}  // namespace
