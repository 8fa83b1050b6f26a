// Signing with the PIN and slot the window confirms for one waiting request, through the server
// host standing in for the window and real pages over TLS WebSocket.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "sign_lib/common/text.hpp"
#include "sign_lib/hand_off/channels.hpp"
#include "sign_lib/server/blocking_pool.hpp"
#include "sign_lib/server/page_protocol.hpp"
#include "sign_lib/server/tls_listener.hpp"
#include "sign_lib/server/wait.hpp"
#include "support/server_harness.hpp"
#include "support/signature_check.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using sign_lib::hand_off::RequestId;

const std::string kWaiting = "{\"info\":\"PIN veya Slot ID eksik, UI\u2019dan bekleniyor...\"}";
// The page's reply when every sleep of the wait passes without a confirmation, cancel or refusal.
const std::string kTimedOut = R"j({"error":"PIN veya Slot ID alınamadı (timeout)"})j";
// A cancel is answered in the failure shape: an "error" text, the reason as the only entry of
// "errors", and an empty "messages".
const std::string kCancelled =
    R"j({"error":"İmzalama başarısız","errors":["Kullanıcı PIN girişini iptal etti."],"messages":[]})j";

// Strict decoding; text that does not decode gives empty bytes, so a comparison with a certificate
// fails instead of throwing.
Bytes from_base64(const std::string& text) {
  auto bytes = sign_lib::text::base64_decode_strict(text);
  return bytes ? *bytes : Bytes{};
}

// A request holding only the lowercase hex hash, with no PIN or slot, which is what sends the
// server to the window. For example, 32 bytes of 0x5a become 64 characters of "5a" repeated.
std::string hash_request(const Bytes& hash) {
  return Json{{"hash", sign_lib::text::hex_lower(hash)}}.dump();
}

// Pins the product's wait at 60 sleeps of one second on loopback port 3857. The fixture below
// shortens the unit, so these values are checked here on their own.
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

// debug() quotes the text and escapes its quotes and newline. An error's numeric code, 7 here,
// does not appear in the rendering.
TEST(WindowAssistedConstants, StatusDebugRenderingQuotesTheText) {
  using sign_lib::hand_off::WsStatus;
  EXPECT_EQ(WsStatus::success("İmzalama Başarılı").debug(), "Success(\"İmzalama Başarılı\")");
  EXPECT_EQ(WsStatus::error("a \"b\"\n", 7).debug(), R"(Error("a \"b\"\n"))");
}

// The server host with `sleep_unit`, a SoftHSM RSA token, and the window's commands.
class WindowAssisted : public ::testing::Test {
 protected:
  // With the default 100 ms unit, the 60-sleep timeout lasts about 6 s instead of a minute; the
  // real-time subclass passes 1 s.
  explicit WindowAssisted(std::chrono::milliseconds sleep_unit = 100ms)
      : host_(options(sleep_unit)) {}

  static ServerHostOptions options(std::chrono::milliseconds sleep_unit) {
    ServerHostOptions o;
    o.sleep_unit = sleep_unit;
    // Makes the host report the jobs it runs, which the tests count through seen("job sign") to
    // prove that a path signed nothing.
    o.report_jobs = true;
    return o;
  }

  // Sends a hash-only request and reads the waiting reply and the window's notice; the notice's
  // id and origin.
  std::pair<RequestId, std::string> ask_window(WssClient& page, const Bytes& hash) {
    // The waiting reply must come before the host prints "pin_request <id> <origin>".
    page.send_text(hash_request(hash));
    EXPECT_EQ(page.read(10s), kWaiting);
    auto notice = host_.expect_line("pin_request ", 10s);
    if (!notice) {
      ADD_FAILURE() << "no notice";
      return {0, ""};
    }
    auto rest = notice->substr(12);
    auto blank = rest.find(' ');
    return {std::stoull(rest.substr(0, blank)), rest.substr(blank + 1)};
  }
  // Feeds a window command to the host, then waits for the host's line that starts with the
  // command's verb. Only the exact line "<verb> true" counts as accepted; a "false" line, or no
  // line within 10 s, gives false.
  bool answer(const std::string& command) {
    host_.process_command_line(command);
    auto verb = command.substr(0, command.find(' '));
    auto line = host_.expect_line(verb + " ", 10s);
    EXPECT_TRUE(line) << command;
    return line == verb + " true";
  }
  // The window names the slot and the certificate whose key signs; the RSA token's by default.
  bool confirm(RequestId id, const std::string& pin, const std::string& slot,
               const Bytes& certificate = {}) {
    // An empty certificate stands for the RSA token's, so most tests need only the id, PIN and
    // slot.
    const Bytes& named = certificate.empty() ? rsa_.cert : certificate;
    // Line format: "confirm <id> <slot> <pin> <base64 of the certificate's bytes>".
    return answer("confirm " + std::to_string(id) + " " + slot + " " + pin + " " +
                  sign_lib::text::base64_encode(named));
  }
  bool cancel(RequestId id) { return answer("cancel " + std::to_string(id)); }
  bool waiting(RequestId id) { return answer("waiting " + std::to_string(id)); }
  // The line the host prints when the window is told a request's outcome, for example "status
  // Success(...) request=2".
  std::string status_of(const std::string& debug, RequestId id) {
    return "status " + debug + " request=" + std::to_string(id);
  }

  // The reply names the certificate the window named, and its key signed the page's hash.
  void expect_signed_by(const SoftHsmToken& token, const std::optional<std::string>& text,
                        const Bytes& hash) {
    ASSERT_TRUE(text);
    auto reply = Json::parse(*text);
    ASSERT_TRUE(reply.contains("result")) << *text;
    EXPECT_EQ(reply["messages"], Json::array({"İmzalama başarılı"}));
    // keys_of lists the keys as the default nlohmann::json stores them, sorted. Any extra key,
    // such as an echoed uuid, breaks this equality.
    EXPECT_EQ(keys_of(reply["result"]), (std::vector<std::string>{"certificate", "signature"}));
    EXPECT_EQ(from_base64(reply["result"]["certificate"].get<std::string>()), token.cert);
    // Verifying with the token's certificate ties the signature to this page's hash, not just to
    // the token.
    EXPECT_TRUE(test_support::verify_token_signature(
        token.cert, hash, from_base64(reply["result"]["signature"].get<std::string>())))
        << "not a signature of this page's hash";
  }
  void expect_signed_by_rsa(const std::optional<std::string>& text, const Bytes& hash) {
    expect_signed_by(rsa_, text, hash);
  }
  static std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
  }

  ServerHost host_;
  // Members are initialised in declaration order, so host_ exists before this reference binds to
  // its token. Placing this member above host_ would bind it to an unconstructed host.
  const SoftHsmToken& rsa_ = host_.hsm().rsa();
  // 32 bytes, the hash length the RSA key accepts.
  Bytes hash_ = Bytes(32, 0x5a);
};

TEST_F(WindowAssisted, AConfirmationAfterThirtySleepsSignsAtOnceWithTheWindowsValuesOnly) {
  auto page = host_.page();
  // The slot and the certificate the page names go to the window, the certificate as listed;
  // what signs is what the window confirms, and the page's uuid is not used on this path.
  const Bytes& ec = host_.hsm().ec().cert;
  // The page names slot 999, the EC certificate in PEM form and a uuid. The host's "named" line
  // repeats the slot text and the EC certificate's bytes in base64. The confirmation that follows
  // names the RSA slot and certificate, and the reply must come from RSA.
  page->send_text(Json{
      {"hash", sign_lib::text::hex_lower(hash_)},
      {"slot_id", "999"},
      {"certificate", test_support::read_file_text(host_.hsm().ec().cert_pem)},
      {"uuid",
       "sayfa-1"}}.dump());
  EXPECT_EQ(page->read(10s), kWaiting);
  auto notice = host_.expect_line("pin_request ", 10s);
  ASSERT_TRUE(notice);
  // stoull stops at the blank after the id, so the origin that follows is ignored.
  RequestId id = std::stoull(notice->substr(12));
  EXPECT_EQ(host_.expect_line("named ", 10s),
            "named " + std::to_string(id) + " 999 " + sign_lib::text::base64_encode(ec));
  // 3 s at 100 ms per sleep is 30 of the 60 sleeps. The request must still wait and take the
  // confirmation.
  std::this_thread::sleep_for(3s);  // 30 sleep units
  EXPECT_TRUE(waiting(id));
  EXPECT_TRUE(confirm(id, rsa_.pin, rsa_.slot_id_text));
  auto reply = page->read(10s);
  expect_signed_by_rsa(reply, hash_);
  EXPECT_FALSE(Json::parse(reply.value_or("{}"))["result"].contains("uuid"));
  EXPECT_EQ(host_.expect_line("status ", 10s), status_of("Success(\"İmzalama başarılı\")", id));
  // After the reply the request is gone, so a second confirmation for the same id is refused.
  EXPECT_FALSE(waiting(id));
  EXPECT_FALSE(confirm(id, rsa_.pin, rsa_.slot_id_text)) << "one confirmation serves one request";
}

TEST_F(WindowAssisted, WithoutAnAnswerSixtySleepsEndInTheTimeoutReplyThenItsStatus) {
  auto page = host_.page();
  auto started = std::chrono::steady_clock::now();
  auto [id, origin] = ask_window(*page, hash_);
  // The reply may take up to 6 s, so the read allows far longer.
  EXPECT_EQ(page->read(60s), kTimedOut);
  // 60 sleeps of 100 ms bound the elapsed time from below at 6 s.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 6s);
  EXPECT_EQ(host_.expect_line("status ", 10s),
            status_of("Error(\"Süre doldu, PIN girilmedi.\")", id));
  EXPECT_FALSE(waiting(id));
  EXPECT_FALSE(confirm(id, rsa_.pin, rsa_.slot_id_text));
  // The page's connection still serves requests after a timeout: an empty object gets the
  // missing-parameters reply.
  page->send_text("{}");
  EXPECT_EQ(page->read(10s), R"({"error":"Eksik parametreler"})");
  // Gives the host time to print any late line before the check that no sign job ran.
  host_.poll(200ms);
  EXPECT_TRUE(host_.seen("job sign").empty());
}

TEST_F(WindowAssisted, EachConfirmationSignsItsOwnPagesHashWithTheCertificateItNames) {
  const Bytes first_hash(32, 0x11), second_hash(32, 0x22);
  auto first = host_.page();
  auto second = host_.page();
  auto [first_id, first_origin] = ask_window(*first, first_hash);
  auto [second_id, second_origin] = ask_window(*second, second_hash);
  // Two pages waiting together get distinct ids.
  ASSERT_NE(first_id, second_id);

  EXPECT_TRUE(confirm(first_id, rsa_.pin, rsa_.slot_id_text));
  expect_signed_by_rsa(first->read(10s), first_hash);
  EXPECT_EQ(host_.expect_line("status ", 10s),
            status_of("Success(\"İmzalama başarılı\")", first_id));
  EXPECT_TRUE(waiting(second_id)) << "the second page still waits";
  // Confirming the first page leaves the second waiting, and exactly one sign job has run so far.
  EXPECT_EQ(host_.seen("job sign").size(), 1u);

  const SoftHsmToken& ec = host_.hsm().ec();
  // The EC slot, PIN and certificate are named explicitly, so the EC key signs the second page's
  // hash.
  EXPECT_TRUE(confirm(second_id, ec.pin, ec.slot_id_text, ec.cert));
  expect_signed_by(ec, second->read(10s), second_hash);
  EXPECT_EQ(host_.expect_line("status ", 10s),
            status_of("Success(\"İmzalama başarılı\")", second_id));
}

TEST_F(WindowAssisted, AConfirmationWhileNobodyWaitsSignsNothing) {
  // Ids start at 1: this one is given before the request that will carry it exists.
  EXPECT_FALSE(confirm(1, rsa_.pin, rsa_.slot_id_text));
  auto page = host_.page();
  auto [id, origin] = ask_window(*page, hash_);
  EXPECT_TRUE(waiting(id));
  EXPECT_EQ(page->read(60s), kTimedOut);
  host_.poll(200ms);
  EXPECT_TRUE(host_.seen("job sign").empty());
}

TEST_F(WindowAssisted, ResultsWithoutTextsGiveTheDefaultStatusTexts) {
  struct Case {
    std::string fake;
    std::string status;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"data", "Success(\"İmzalama Başarılı\")",
       R"({"errors":[],"messages":[],"result":{"certificate":")" +
           sign_lib::text::base64_encode(rsa_.cert) + R"(","signature":"AA=="}})"},
      {"nodata", "Error(\"İmzalama Başarısız\")",
       R"({"error":"İmzalama başarısız","errors":[],"messages":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fake);
    // Replaces the host's sign job with a fake result that carries no message texts. The status
    // then falls back to default texts, capitalised differently from the real job's "İmzalama
    // başarılı". Only the reply text is compared; the "AA==" signature is never verified.
    host_.command("sign-fake " + c.fake);
    auto page = host_.page();
    auto [id, origin] = ask_window(*page, hash_);
    EXPECT_TRUE(confirm(id, rsa_.pin, rsa_.slot_id_text));
    EXPECT_EQ(page->read(10s), c.reply);
    EXPECT_EQ(host_.expect_line("status ", 10s), status_of(c.status, id));
  }
}

TEST_F(WindowAssisted, AWrongPinGivesTheFirstErrorAsStatusAndTheFailureReply) {
  auto page = host_.page();
  auto [id, origin] = ask_window(*page, hash_);
  // "0000" is not the RSA token's PIN, so the sign job fails at login.
  EXPECT_TRUE(confirm(id, "0000", rsa_.slot_id_text));
  auto text = page->read(60s);
  ASSERT_TRUE(text);
  auto reply = Json::parse(*text);
  EXPECT_EQ(reply["error"], "İmzalama başarısız");
  ASSERT_FALSE(reply["errors"].empty()) << *text;
  EXPECT_EQ(host_.expect_line("status ", 10s),
            status_of(sign_lib::hand_off::WsStatus::error(reply["errors"][0]).debug(), id));
}

// The window's confirmation runs the same sign job as a direct request: an RSA key refuses a
// hash of another length than 32 bytes before the login (a wrong PIN gets the length error), an
// EC key signs it.
TEST_F(WindowAssisted, AnRsaKeyRefusesAHashNotOf32BytesWhereAnEcKeySignsIt) {
  const SoftHsmToken& ec = host_.hsm().ec();
  auto page = host_.page();
  // Lengths below and above 32. The RSA request uses the wrong PIN, so receiving the length error
  // instead of a login error shows the length check comes first. The EC key then signs the same
  // hash, and all requests go one after another on one page.
  for (std::size_t length : {16, 33, 64}) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const Bytes hash(length, 0x3c);
    auto [rsa_id, rsa_origin] = ask_window(*page, hash);
    EXPECT_TRUE(confirm(rsa_id, "0000", rsa_.slot_id_text));
    const std::string error =
        "RSA anahtarıyla imzalanacak hash 32 bayt (SHA-256) olmalı; gelen hash " +
        std::to_string(length) + " bayt.";
    auto refused = page->read(60s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(
        Json::parse(*refused),
        (Json{{"error", "İmzalama başarısız"}, {"errors", {error}}, {"messages", Json::array()}}));
    EXPECT_EQ(host_.expect_line("status ", 10s),
              status_of(sign_lib::hand_off::WsStatus::error(error).debug(), rsa_id));

    auto [ec_id, ec_origin] = ask_window(*page, hash);
    EXPECT_TRUE(confirm(ec_id, ec.pin, ec.slot_id_text, ec.cert));
    expect_signed_by(ec, page->read(60s), hash);
    EXPECT_EQ(host_.expect_line("status ", 10s),
              status_of("Success(\"İmzalama başarılı\")", ec_id));
  }
}

TEST_F(WindowAssisted, TheNoticeNamesThePagesOrigin) {
  struct Case {
    std::optional<std::string> header;
    std::string shown;
  };
  // A header is shown as sent, a missing header becomes "bilinmeyen kaynak", and the invalid byte
  // 0xFF is replaced by U+FFFD.
  const std::vector<Case> cases = {
      {"https://imza.example.org", "https://imza.example.org"},
      {std::nullopt, "bilinmeyen kaynak"},
      {"https://\xFFimza.example.org", "https://\uFFFDimza.example.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    auto page = host_.page(c.header);
    auto [id, origin] = ask_window(*page, hash_);
    EXPECT_EQ(origin, c.shown);
    // Each request is cancelled so that it cannot time out while the next case runs.
    EXPECT_TRUE(cancel(id));
    EXPECT_EQ(page->read(10s), kCancelled);
  }
}

// A certificate that names nothing the window could list is answered before any wait.
TEST_F(WindowAssisted, APageCertificateThatDoesNotDecodeIsAnsweredWithoutWaiting) {
  auto page = host_.page();
  page->send_text(
      Json{{"hash", sign_lib::text::hex_lower(hash_)}, {"certificate", "sertifika değil"}}.dump());
  EXPECT_EQ(
      page->read(10s),
      R"j({"error":"İmzalama başarısız","errors":["Sertifika Base64 formatına çevrilemedi"],"messages":[]})j");
  page->send_text("{}");
  EXPECT_EQ(page->read(10s), R"({"error":"Eksik parametreler"})");
  host_.poll(200ms);
  EXPECT_TRUE(host_.seen("pin_request ").empty());
  EXPECT_TRUE(host_.seen("status ").empty());
}

// With the real one-second sleep unit, so that "at once" is far from the 60-second timeout.
class WindowAssistedInRealTime : public WindowAssisted {
 protected:
  // With one-second sleeps a full wait lasts 60 s, so a reply within a 10 s read can only come
  // from the answer itself.
  WindowAssistedInRealTime() : WindowAssisted(1s) {}
};

TEST_F(WindowAssistedInRealTime, CancelAnswersThePageAtOnceAndTellsTheWindow) {
  auto page = host_.page();
  auto [id, origin] = ask_window(*page, hash_);
  EXPECT_TRUE(cancel(id));
  EXPECT_EQ(page->read(10s), kCancelled);
  EXPECT_EQ(host_.expect_line("status ", 10s),
            status_of("Error(\"Kullanıcı PIN girişini iptal etti.\")", id));
  // After a cancel, every command on that id is refused, and no sign job runs.
  EXPECT_FALSE(waiting(id));
  EXPECT_FALSE(cancel(id));
  EXPECT_FALSE(confirm(id, rsa_.pin, rsa_.slot_id_text));
  host_.poll(200ms);
  EXPECT_TRUE(host_.seen("job sign").empty());
}

// The window turns down a request that names what it does not list: only the page hears of it.
TEST_F(WindowAssistedInRealTime, ARefusalAnswersThePageAtOnceWithItsReasonAlone) {
  auto page = host_.page();
  auto [id, origin] = ask_window(*page, hash_);
  // The refusal's reason becomes the only entry of "errors". No status line follows, because the
  // window itself gave the answer.
  EXPECT_TRUE(answer("refuse " + std::to_string(id) + " İstenen slot listede bulunamadı."));
  EXPECT_EQ(
      page->read(10s),
      R"j({"error":"İmzalama başarısız","errors":["İstenen slot listede bulunamadı."],"messages":[]})j");
  EXPECT_FALSE(waiting(id));
  EXPECT_FALSE(confirm(id, rsa_.pin, rsa_.slot_id_text));
  host_.poll(300ms);
  EXPECT_TRUE(host_.seen("job sign").empty());
  EXPECT_TRUE(host_.seen("status ").empty());
}

TEST_F(WindowAssistedInRealTime, APageThatGoesWhileWaitingEndsItsWaitAtOnceUnsigned) {
  // The page either completes the WebSocket closing handshake or drops the connection without one;
  // both must end the wait.
  for (bool completes_closing_handshake : {false, true}) {
    SCOPED_TRACE(completes_closing_handshake ? "closed" : "dropped");
    auto page = host_.page();
    auto [id, origin] = ask_window(*page, hash_);
    if (completes_closing_handshake) {
      page->close();
    } else {
      page->drop();
    }
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 20 ms for at most 10 s, far inside the 60 s wait, so the wait ending here is due
    // to the page leaving.
    while (waiting(id) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(waiting(id));
    EXPECT_FALSE(confirm(id, rsa_.pin, rsa_.slot_id_text));
  }
  host_.poll(300ms);
  EXPECT_TRUE(host_.seen("job sign").empty());
  EXPECT_TRUE(host_.seen("status ").empty());
}

TEST_F(WindowAssistedInRealTime, FramesSentDuringTheWaitAreAnsweredAfterItInOrder) {
  auto page = host_.page();
  auto [id, origin] = ask_window(*page, hash_);
  // These frames arrive while the first request waits. None is handled until the wait ends, and
  // then they are answered in the order sent.
  page->send_text(R"({"get_certificates":true})");
  page->send_text("hello");
  page->send_text("{}");
  const Bytes second_hash(32, 0x33);
  page->send_text(hash_request(second_hash));
  // Gives the server time to take in the frames, and the first request must still be waiting
  // afterwards.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(waiting(id)) << "frames of the page do not end its wait";

  EXPECT_TRUE(confirm(id, rsa_.pin, rsa_.slot_id_text));
  expect_signed_by_rsa(page->read(10s), hash_);
  auto list = page->read(60s);
  ASSERT_TRUE(list);
  EXPECT_TRUE(Json::parse(*list)["result"].is_array()) << *list;
  EXPECT_EQ(page->read(10s), R"({"error":"Eksik parametreler"})");
  // The second hash starts a new wait of its own, with a new notice and a new id.
  EXPECT_EQ(page->read(10s), kWaiting);
  auto notice = host_.expect_line("pin_request ", 10s);
  ASSERT_TRUE(notice);
  RequestId second_id = std::stoull(notice->substr(12));
  EXPECT_NE(second_id, id);
  EXPECT_TRUE(confirm(second_id, rsa_.pin, rsa_.slot_id_text));
  expect_signed_by_rsa(page->read(10s), second_hash);
}

}  // namespace
