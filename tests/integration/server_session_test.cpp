// The page protocol over a real TLS WebSocket connection to the server host, with SoftHSM
// tokens behind a sandboxed worker.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "sign_lib/common/text.hpp"
#include "support/server_harness.hpp"
#include "support/signature_check.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// SHA-256 of "test": the length an RSA key signs.
const std::string kHashHex = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Returns the raw 32-byte digest, not hex, so it can be compared with the bytes a signature
// covers.
Bytes sha256_of(const std::string& text) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

// A text that fails strict decoding gives empty bytes, so a later comparison with a certificate
// fails instead of throwing.
Bytes from_base64(const std::string& text) {
  auto bytes = sign_lib::text::base64_decode_strict(text);
  return bytes ? *bytes : Bytes{};
}

// dump() gives compact JSON with the slot id as text, which is the form the direct signing path
// accepts.
std::string sign_request(const SoftHsmToken& token, const std::string& hash) {
  return Json{{"slot_id", token.slot_id_text}, {"pin", token.pin}, {"hash", hash}}.dump();
}

// Keys of every object in the reply, nested ones included, in the order they were written.
void expect_sorted_keys(const OrderedJson& value) {
  // ordered_json keeps keys in the order the server wrote them, so iterating them here checks the
  // server's own output order.
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << value.dump();
  }
  // is_structured covers arrays as well as objects, so objects inside arrays are checked too.
  if (value.is_structured()) {
    for (const auto& element : value) expect_sorted_keys(element);
  }
}

// One host serves every test in the suite, so its log is shared; tests that count log lines count
// from what was there before they started.
class ServerSessionTest : public ::testing::Test {
 protected:
  // A sleep unit of 20 ms with a count of 2 keeps the window-assisted wait short.
  static void SetUpTestSuite() {
    ServerHostOptions options;
    options.sleep_unit = 20ms;  // window-assisted requests here end in the timeout at once
    options.sleep_count = 2;
    host_ = new ServerHost(options);
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }

  // Sends one request and returns the next reply.
  static Json ask(WssClient& page, const std::string& request) {
    page.send_text(request);
    auto reply = page.read(60s);
    EXPECT_TRUE(reply) << "no reply to " << request;
    return reply ? Json::parse(*reply) : Json();
  }

  static ServerHost* host_;
};
ServerHost* ServerSessionTest::host_ = nullptr;

TEST_F(ServerSessionTest, GreetsFirstThenListsSigningCertificatesWithSortedKeys) {
  // connect() leaves the greeting unread, so it has to be the first text read here.
  auto page = host_->connect();
  EXPECT_EQ(page->read(10s), R"({"info":"Bağlandı"})");

  page->send_text(R"({"get_certificates":null})");
  auto text = page->read(60s);
  ASSERT_TRUE(text);
  auto reply = OrderedJson::parse(*text);
  expect_sorted_keys(reply);
  ASSERT_TRUE(reply["result"].is_array()) << *text;
  std::vector<std::string> slots;
  for (const auto& info : reply["result"]) {
    // Each listed certificate has exactly 8 fields; only the RSA entry's base64 is compared with
    // the token's certificate.
    EXPECT_EQ(info.size(), 8u) << info.dump();
    slots.push_back(info["slot_id"].get<std::string>());
    if (info["slot_id"] == host_->hsm().rsa().slot_id_text) {
      EXPECT_EQ(from_base64(info["base64"].get<std::string>()), host_->hsm().rsa().cert);
    }
  }
  // Each token's slot appears exactly once in the listing.
  EXPECT_EQ(std::count(slots.begin(), slots.end(), host_->hsm().rsa().slot_id_text), 1);
  EXPECT_EQ(std::count(slots.begin(), slots.end(), host_->hsm().ec().slot_id_text), 1);
  // Json keeps its keys sorted and dumps compactly with non-ASCII as UTF-8, so equality means the
  // server's text is already in that form.
  EXPECT_EQ(*text, Json::parse(*text).dump()) << "compact, non-ASCII as it is";
}

TEST_F(ServerSessionTest, DirectSigningWithSoftHsmVerifiesWithTheCertificate) {
  auto page = host_->page();
  for (const auto* token : {&host_->hsm().rsa(), &host_->hsm().ec()}) {
    SCOPED_TRACE(token->label);
    // The hash differs for each token label, so one token's signature cannot verify for the other.
    Bytes hash = sha256_of("belge " + token->label);
    page->send_text(sign_request(*token, sign_lib::text::hex_lower(hash)));
    auto text = page->read(60s);
    ASSERT_TRUE(text);
    auto reply = OrderedJson::parse(*text);
    expect_sorted_keys(reply);
    EXPECT_EQ(reply["errors"], Json::array());
    EXPECT_EQ(reply["messages"], Json::array({"İmzalama başarılı"}));
    ASSERT_TRUE(reply["result"].is_object()) << *text;
    EXPECT_EQ(from_base64(reply["result"]["certificate"].get<std::string>()), token->cert);
    EXPECT_TRUE(test_support::verify_token_signature(
        token->cert, hash, from_base64(reply["result"]["signature"].get<std::string>())));
  }

  // A wrong PIN: the failure reply with the worker's texts.
  auto wrong =
      Json{{"slot_id", host_->hsm().rsa().slot_id_text}, {"pin", "9999"}, {"hash", kHashHex}};
  // The PIN 9999 is not the token's PIN, so the worker's login fails and its error texts reach the
  // reply.
  auto reply = ask(*page, wrong.dump());
  EXPECT_EQ(reply["error"], "İmzalama başarısız");
  EXPECT_FALSE(reply["errors"].empty()) << reply.dump();
  EXPECT_TRUE(reply["messages"].is_array());
  EXPECT_FALSE(reply.contains("result"));
}

// A direct request with a hash of another length than 32 bytes: refused for the RSA key before
// the login (a wrong PIN gets the length error), signed as it is by the EC key.
TEST_F(ServerSessionTest, DirectSigningRefusesRsaHashesNotOf32BytesAndSignsThemWithEc) {
  const auto& rsa = host_->hsm().rsa();
  const auto& ec = host_->hsm().ec();
  auto page = host_->page();
  // The lengths fall on both sides of 32; for example, 16 bytes of 0xc3 give 32 hex characters,
  // and the reply names 16 as the length.
  for (std::size_t length : {16, 33, 64}) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const Bytes hash(length, 0xc3);
    const std::string hex = sign_lib::text::hex_lower(hash);
    auto refused =
        ask(*page, Json{{"slot_id", rsa.slot_id_text}, {"pin", "9999"}, {"hash", hex}}.dump());
    EXPECT_EQ(refused, (Json{{"error", "İmzalama başarısız"},
                             {"errors",
                              {"RSA anahtarıyla imzalanacak hash 32 bayt (SHA-256) olmalı; "
                               "gelen hash " +
                               std::to_string(length) + " bayt."}},
                             {"messages", Json::array()}}));
    // The EC signature verifies over the same bytes, so the EC path signs the hash without
    // changing its length.
    auto reply = ask(*page, sign_request(ec, hex));
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    EXPECT_TRUE(test_support::verify_token_signature(
        ec.cert, hash, from_base64(reply["result"]["signature"].get<std::string>())));
  }
}

// What the signature covers shows how the hash was decoded (the EC key signs any length).
TEST_F(ServerSessionTest, HashTextsDecodeAsHexFirstThenCanonicalBase64) {
  const auto& ec = host_->hsm().ec();
  auto page = host_->page();
  struct Case {
    std::string hash;
    Bytes bytes;  // empty: "Geçersiz hash formatı"
  };
  // Here "AQID" is not hex, so it decodes as base64: A=0, Q=16, I=8, D=3 make the bits 000000
  // 010000 001000 000011, which are the bytes 01 02 03.
  const std::vector<Case> cases = {
      {" 0A0b\t\n", {0x0a, 0x0b}},
      {"\u3000\u00a0abcd\u2028", {0xab, 0xcd}},  // Unicode white space trimmed
      {"AAEC", {0xaa, 0xec}},                    // valid in both forms: hex wins
      {"AQID", {0x01, 0x02, 0x03}},
      {"AAE=", {0x00, 0x01}},
      {"abc", {}},
      {"", {}},
      {"   ", {}},
      {"AAF=", {}},  // trailing bits not zero
      {"AA==AA==", {}},
      {"zz", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    auto reply = ask(*page, sign_request(ec, c.hash));
    // A refused hash gets a reply with only the error key, with no errors or messages arrays.
    if (c.bytes.empty()) {
      EXPECT_EQ(reply, Json({{"error", "Geçersiz hash formatı"}}));
      continue;
    }
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    EXPECT_TRUE(test_support::verify_token_signature(
        ec.cert, c.bytes, from_base64(reply["result"]["signature"].get<std::string>())));
  }
  // The window path checks the hash before it waits.
  EXPECT_EQ(ask(*page, R"({"hash":"abc"})"), Json({{"error", "Geçersiz hash formatı"}}));
  EXPECT_EQ(ask(*page, R"({"hash":""})"), Json({{"error", "Geçersiz hash formatı"}}));
}

TEST_F(ServerSessionTest, DispatchRulesAndReplies) {
  const auto& rsa = host_->hsm().rsa();
  auto page = host_->page();
  const Json missing = {{"error", "Eksik parametreler"}};
  struct Case {
    std::string request;
    Json reply;
  };
  // Nesting of 127 arrays is still parsed and counts as missing; the 128-deep text sent below gets
  // no reply at all.
  std::string deepest_allowed = std::string(127, '[') + std::string(127, ']');
  const std::vector<Case> cases = {
      {"[1,2]", missing},
      {R"("metin")", missing},
      {"42", missing},
      {"null", missing},
      {"{}", missing},
      {R"({"hash":5,"slot_id":"1","pin":"1"})", missing},
      {deepest_allowed, missing},
      {R"({"slot_id":"1","pin":"1","hash":"xyz"})", {{"error", "Geçersiz hash formatı"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    EXPECT_EQ(ask(*page, c.request), c.reply);
  }

  // A listing wins over the signing keys.
  auto listing = ask(*page, Json{{"get_certificates", false},
                                 {"slot_id", rsa.slot_id_text},
                                 {"pin", rsa.pin},
                                 {"hash", "00"}}
                                .dump());
  // The listing key selects the listing even when its value is false and signing keys are present.
  EXPECT_TRUE(listing.contains("result") && listing["result"].is_array()) << listing.dump();

  // A duplicated key counts with its last value.
  std::string last_wins = R"({"slot_id":")" + rsa.slot_id_text + R"(","pin":5,"hash":")" +
                          kHashHex + R"(","pin":")" + rsa.pin + R"("})";
  // The first pin is the number 5 and the second is the token's PIN; signing succeeds, so the
  // later value replaced the earlier one.
  EXPECT_EQ(ask(*page, last_wins)["messages"], Json::array({"İmzalama başarılı"}));

  // Texts that are not one JSON value get no reply; the connection stays and answers the next.
  for (const std::string& ignored :
       {std::string("hello"), std::string(R"({"get_certificates":1} x)"),
        std::string("\xEF\xBB\xBF{\"get_certificates\":1}"),
        std::string(128, '[') + std::string(128, ']'), std::string("{\"a\":1,}")}) {
    // These texts are a bare word, a value followed by more text, a leading byte-order mark,
    // nesting of 128 arrays and a trailing comma.
    page->send_text(ignored);
  }
  // Replies come in request order, so if this binary frame were answered, its listing would be
  // read before the bad-hash error that is expected next.
  page->send_binary(R"({"get_certificates":1})");
  // A reply none of the ignored texts could have produced comes first.
  EXPECT_EQ(ask(*page, R"({"hash":"xyz"})"), Json({{"error", "Geçersiz hash formatı"}}));
}

// A value of the wrong type counts as missing and appears in no reply and no log line.
TEST_F(ServerSessionTest, WronglyTypedValuesAreQuotedNowhere) {
  const auto& rsa = host_->hsm().rsa();
  auto page = host_->page();
  const Json missing = {{"error", "Eksik parametreler"}};
  // The secret only ever appears as a wrongly typed value or in an extra field, so finding it in a
  // reply or in the log would mean such a value was echoed back.
  const std::string secret = "7319504826";
  struct Case {
    Json request;
    bool signs;  // else "Eksik parametreler"
  };
  // A non-string hash counts as missing, while a wrongly typed certificate or uuid is only
  // dropped, and signing still goes ahead.
  const std::vector<Case> cases = {
      {{{"slot_id", rsa.slot_id_text}, {"pin", rsa.pin}, {"hash", std::stoll(secret)}}, false},
      {{{"slot_id", rsa.slot_id_text}, {"pin", rsa.pin}, {"hash", {secret}}}, false},
      {{{"hash", {{"k", secret}}}}, false},
      {{{"slot_id", rsa.slot_id_text},
        {"pin", rsa.pin},
        {"hash", kHashHex},
        {"certificate", {{"der", secret}}},
        {"uuid", secret}},
       true},
      {{{"slot_id", rsa.slot_id_text},
        {"pin", rsa.pin},
        {"hash", kHashHex},
        {"certificate", sign_lib::text::base64_encode(rsa.cert)},
        {"uuid", std::stoll(secret)}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    page->send_text(c.request.dump());
    auto reply = page->read(60s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->find(secret), std::string::npos) << *reply;
    if (c.signs) {
      EXPECT_TRUE(Json::parse(*reply)["result"].contains("signature")) << *reply;
    } else {
      EXPECT_EQ(Json::parse(*reply), missing);
    }
  }
  // The shared host log is searched as a whole, so earlier tests must not have written the secret
  // either.
  EXPECT_EQ(host_->log().find(secret), std::string::npos);
}

TEST_F(ServerSessionTest, CertificateAndUuidReachTheWorkerOnlyTogether) {
  const auto& rsa = host_->hsm().rsa();
  auto page = host_->page();
  std::string cert_b64 = sign_lib::text::base64_encode(rsa.cert);
  Bytes hash = sha256_of("uuid");
  std::string hex = sign_lib::text::hex_lower(hash);

  auto base = Json{{"slot_id", rsa.slot_id_text}, {"pin", rsa.pin}, {"hash", hex}};
  auto uuid_only = base;
  uuid_only["uuid"] = "istek-1";
  auto reply = ask(*page, uuid_only.dump());
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  // With a uuid alone, the result has two fields and holds the certificate, as on the slot path.
  EXPECT_EQ(reply["result"].size(), 2u);
  EXPECT_TRUE(reply["result"].contains("certificate")) << "no uuid passed: slot path";

  auto both = base;
  both["certificate"] = cert_b64;
  both["uuid"] = "istek-2";
  reply = ask(*page, both.dump());
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  // With both fields, the uuid is sent back and the certificate is left out of the result.
  EXPECT_EQ(reply["result"]["uuid"], "istek-2");
  EXPECT_FALSE(reply["result"].contains("certificate"));
  EXPECT_TRUE(test_support::verify_token_signature(
      rsa.cert, hash, from_base64(reply["result"]["signature"].get<std::string>())));

  auto certificate_only = base;
  certificate_only["certificate"] = cert_b64;
  reply = ask(*page, certificate_only.dump());
  // A certificate without a uuid still gives a result, with an empty uuid.
  EXPECT_EQ(reply["result"]["uuid"], "") << reply.dump();
}

TEST_F(ServerSessionTest, RequestsSentBackToBackAreAnsweredInOrder) {
  const auto& rsa = host_->hsm().rsa();
  auto page = host_->page();
  // All three requests are sent before any reply is read; the replies must still arrive in the
  // order signing, listing, missing.
  page->send_text(sign_request(rsa, kHashHex));
  page->send_text(R"({"get_certificates":true})");
  page->send_text("{}");
  auto first = page->read(60s), second = page->read(60s), third = page->read(60s);
  ASSERT_TRUE(first && second && third);
  EXPECT_TRUE(Json::parse(*first).contains("signature") ||
              Json::parse(*first)["result"].contains("signature"))
      << *first;
  EXPECT_TRUE(Json::parse(*second)["result"].is_array()) << *second;
  EXPECT_EQ(*third, R"({"error":"Eksik parametreler"})");
}

TEST_F(ServerSessionTest, WindowPathRepliesWaitingThenTimesOutWithoutTheWindow) {
  auto page = host_->page();
  // A slot id given as a number counts as missing: the window is asked.
  auto request = Json{{"slot_id", 1}, {"pin", "1234"}, {"hash", "00"}};
  page->send_text(request.dump());
  EXPECT_EQ(page->read(10s), "{\"info\":\"PIN veya Slot ID eksik, UI\u2019dan bekleniyor...\"}");
  EXPECT_EQ(page->read(10s), R"j({"error":"PIN veya Slot ID alınamadı (timeout)"})j");
  // The host reports the timed-out PIN wait as a status line on its output.
  EXPECT_TRUE(host_->expect_line("status Error(\"Süre doldu, PIN girilmedi.\")", 10s));
}

TEST_F(ServerSessionTest, PagesClosingOrDroppingEndTheirConnectionQuietlyOrWithAWarning) {
  // A clean close adds no warning and a drop adds exactly one, so the count rises by one from the
  // value before this test.
  auto before = test_support::count_of(host_->log(), "WebSocket hatası");
  auto closing = host_->page();
  closing->close();
  auto dropping = host_->page();
  dropping->drop();
  EXPECT_TRUE(host_->wait_for_log("WebSocket hatası", before + 1, 10s));
  auto page = host_->page();
  EXPECT_EQ(ask(*page, "{}"), Json({{"error", "Eksik parametreler"}}));
  // Serving another page afterwards adds no further warning.
  EXPECT_EQ(test_support::count_of(host_->log(), "WebSocket hatası"), before + 1);
}

}  // namespace
