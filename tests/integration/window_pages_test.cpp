// The window's pages in the real program under a virtual display, with the real worker and
// SoftHSM tokens: what the screen shows (compared with the reference screenshots kept beside
// this file), a refresh after the tokens are gone, a PIN change through the window and the
// PIN-entry dialog answering a page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sign_lib/common/text.hpp"
#include "sign_lib/server/tls_listener.hpp"
#include "support/desktop_install.hpp"
#include "support/desktop_screen.hpp"
#include "support/server_harness.hpp"
#include "support/signature_check.hpp"
#include "support/test_env.hpp"
#include "support/wss_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::Desktop;
using test_support::Screen;

const char* const kHashHex = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

test_support::WssClient page(Desktop& desktop, std::optional<std::string> origin = std::nullopt) {
  return test_support::WssClient(
      sign_lib::server::kServerPort, desktop.box().root() / "certs/dev-ca.pem",
      std::string(sign_lib::server::tls_host_name()), 10s, std::move(origin));
}

json next_reply(test_support::WssClient& client, std::chrono::milliseconds timeout = 30s) {
  return json::parse(client.read(timeout).value_or("{}"), nullptr, false);
}

// Takes a token out of the SoftHSM fixture before the program starts.
void remove_token(Desktop& desktop, const std::string& label) {
  for (const auto& token : fs::directory_iterator(desktop.softhsm().dir() / "tokens")) {
    const std::string object = test_support::read_file_text(token.path() / "token.object");
    if (object.find(label) != std::string::npos) fs::remove_all(token.path());
  }
}

// Where the pages put their controls (points of the window).
constexpr int kCertificatesTab[] = {435, 82};
constexpr int kPinChangeTab[] = {570, 82};
constexpr int kThemeButton[] = {919, 40};
constexpr int kRefreshButton[] = {979, 137};
// The expiry dates of the fixture's certificates follow the day they were made.
const std::vector<std::string> kExpiryDates = {"95,572 335,612"};

TEST(WindowPages, LookAsTheirReferences) {
  Desktop desktop;
  // One token (the RSA one, whose holder has all three pieces): the order of SoftHSM's slots
  // changes from fixture to fixture.
  remove_token(desktop, "Imza EC");
  auto program = desktop.start();
  Screen screen(desktop);
  screen.rest_pointer();
  EXPECT_TRUE(screen.looks_like("landing"));

  screen.click(kCertificatesTab[0], kCertificatesTab[1]);
  screen.rest_pointer();
  EXPECT_TRUE(screen.looks_like("certificates_light", kExpiryDates));

  screen.click(kThemeButton[0], kThemeButton[1]);
  screen.rest_pointer();
  EXPECT_TRUE(screen.looks_like("certificates_dark", kExpiryDates));
  screen.click(kThemeButton[0], kThemeButton[1]);

  // A page that sends no slot and no PIN: the PIN-entry dialog names it.
  auto client = page(desktop, "https://imza.ornek.com.tr");
  ASSERT_TRUE(client.read());
  client.send_text(json{{"hash", kHashHex}}.dump());
  EXPECT_EQ(next_reply(client)["info"], "PIN veya Slot ID eksik, UI’dan bekleniyor...");
  screen.rest_pointer();
  EXPECT_TRUE(screen.looks_like("pin_entry", kExpiryDates));
  client.drop();
}

// Mesa capped at OpenGL 2.1 with GLSL 1.20, and at OpenGL 3.1: the window paints as it does on
// a newer context.
TEST(WindowPages, OlderOpenGlPaintsAlike) {
  for (const auto& [gl, glsl] : {std::pair{"2.1", "120"}, {"3.1", ""}}) {
    Desktop desktop;
    desktop.box().set_env("MESA_GL_VERSION_OVERRIDE", gl);
    if (*glsl) desktop.box().set_env("MESA_GLSL_VERSION_OVERRIDE", glsl);
    auto program = desktop.start();
    Screen screen(desktop);
    screen.rest_pointer();
    EXPECT_TRUE(screen.looks_like("landing")) << "OpenGL " << gl;
    EXPECT_EQ(desktop.log().find("[GRAFİK]"), std::string::npos) << desktop.log();
  }
}

// Gives the keys of the number row that differ on Turkish Q their Turkish symbols through the
// core keyboard mapping: Xvfb ignores XKB layouts (setxkbmap tr changes nothing there).
void map_turkish_q_keys(Desktop& desktop) {
  desktop.probe().set_key_symbols(13, {"4", "plus"});             // US 4 and $
  desktop.probe().set_key_symbols(19, {"0", "equal"});            // US 0 and )
  desktop.probe().set_key_symbols(20, {"asterisk", "question"});  // US - and _
  desktop.probe().set_key_symbols(21, {"minus", "underscore"});   // US = and +
}

// Pixels that differ (beyond a small fuzz) between two pictures.
long differing_pixels(const fs::path& one, const fs::path& other) {
  auto compared = test_support::run_process(
      {"compare", "-metric", "AE", "-fuzz", "3%", one.string(), other.string(), "null:"});
  return compared.exit_code == 0 || compared.exit_code == 1 ? std::stol(compared.err) : -1;
}

// Shoots the window as `name` until the shot is `settled`, or 20 s have passed.
fs::path shoot_until(Screen& screen, const std::string& name,
                     const std::function<bool(const fs::path& shot)>& settled) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  fs::path shot = screen.shoot(name);
  while (!settled(shot) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    shot = screen.shoot(name);
  }
  return shot;
}

// Control with "-" zooms out and with "+" in, on US and on Turkish Q, where "-" lies on the US
// "=" key and "+" is Shift with 4: the same characters give the same window on both layouts.
TEST(WindowPages, ZoomKeysFollowTheTypedCharactersOnEveryLayout) {
  const fs::path landing = test_support::references() / "landing.png";
  std::map<std::string, fs::path> on_us;  // the zoomed windows on US
  for (const std::string layout : {"us", "tr"}) {
    Desktop desktop;
    if (layout == "tr") map_turkish_q_keys(desktop);
    auto program = desktop.start();
    Screen screen(desktop);
    screen.rest_pointer();
    ASSERT_TRUE(screen.looks_like("landing"));
    auto press = [&](const std::string& keys) {
      auto run = test_support::run_process({"xdotool", "key", keys},
                                           {{"DISPLAY", desktop.display_name()}});
      ASSERT_EQ(run.exit_code, 0) << run.describe();
    };
    for (const std::string zoom : {"minus", "plus"}) {
      press("ctrl+" + zoom);
      const std::string name = "zoom_" + zoom + "_" + layout;
      if (layout == "us") {
        // Zoomed once the window has left the landing page's look and holds still.
        on_us[zoom] = shoot_until(screen, name, [&](const fs::path& shot) {
          const fs::path previous = fs::path(shot).replace_extension(".previous.png");
          const bool still = fs::exists(previous) && differing_pixels(shot, previous) == 0;
          fs::copy_file(shot, previous, fs::copy_options::overwrite_existing);
          return still && differing_pixels(shot, landing) > 20000;
        });
      } else {
        auto shot = shoot_until(screen, name, [&](const fs::path& shot) {
          return differing_pixels(shot, on_us[zoom]) <= 200;
        });
        EXPECT_LE(differing_pixels(shot, on_us[zoom]), 200) << "Control and " << zoom;
      }
      press("ctrl+0");
      EXPECT_TRUE(screen.looks_like("landing"));
    }
  }
  EXPECT_GT(differing_pixels(on_us["minus"], on_us["plus"]), 20000);
}

TEST(WindowPages, RefreshWithoutTokensShowsNoCardsAndTheWarning) {
  Desktop desktop;
  auto program = desktop.start();
  Screen screen(desktop);
  screen.click(kCertificatesTab[0], kCertificatesTab[1]);
  for (const auto& token : fs::directory_iterator(desktop.softhsm().dir() / "tokens")) {
    fs::remove_all(token.path());
  }
  screen.click(kRefreshButton[0], kRefreshButton[1]);
  std::optional<std::string> line;
  std::string last;
  while ((line = program->read_line(30s))) {
    last = *line;
    if (last.starts_with("Yenileme bitti.")) break;
  }
  EXPECT_EQ(last, "Yenileme bitti. Sertifika sayısı: 0");
  EXPECT_TRUE(desktop.wait_for_log("Yenileme: Kartlar taranıyor..."));
  EXPECT_TRUE(desktop.wait_for_log("Kart yok ya da içinde sertifika okunamadı."));
  screen.rest_pointer();
  screen.settle();
  screen.shoot("refresh_without_tokens");
  // The no-card warning in the middle (its white surface), the screen around it dimmed.
  EXPECT_EQ(desktop.probe().pixel(screen.window(), 330, 450) & 0xFFFFFF, 0xFCFCFCU);
  const std::uint32_t dimmed =
      desktop.probe().pixel(screen.window(), Desktop::kBackgroundX, Desktop::kBackgroundY);
  EXPECT_LT(dimmed & 0xFF, Desktop::background_pixel() & 0xFF);
}

TEST(WindowPages, PinChangeThroughTheWindowChangesTheTokensPin) {
  Desktop desktop;
  auto program = desktop.start();
  Screen screen(desktop);
  const std::string old_pin = desktop.softhsm().ec().pin;  // both tokens start with it
  screen.click(kPinChangeTab[0], kPinChangeTab[1]);
  for (const auto& [y, pin] :
       {std::pair{253, old_pin}, {372, std::string("5678")}, {491, std::string("5678")}}) {
    screen.click(250, y);
    screen.type(pin);
  }
  screen.click(660, 583);  // "Pin Değiştir": the token scan, then the confirmation
  screen.settle();
  screen.settle();
  screen.shoot("pin_change_confirmation");
  screen.click(437, 491);  // "Değiştir", the first token chosen
  screen.settle();
  screen.settle();
  screen.shoot("pin_change_result");

  // The first token took the new PIN and the old one no longer opens it; the other token kept
  // its PIN.
  auto sign_with = [&](const std::string& slot_id, const std::string& pin) {
    auto client = page(desktop);
    client.read();
    client.send_text(json{{"slot_id", slot_id}, {"pin", pin}, {"hash", kHashHex}}.dump());
    return next_reply(client, 60s).contains("result");
  };
  int changed = 0;
  for (const auto* token : {&desktop.softhsm().ec(), &desktop.softhsm().rsa()}) {
    const bool new_pin_opens = sign_with(token->slot_id_text, "5678");
    const bool old_pin_opens = sign_with(token->slot_id_text, old_pin);
    EXPECT_NE(new_pin_opens, old_pin_opens) << token->label;
    if (new_pin_opens) ++changed;
  }
  EXPECT_EQ(changed, 1);
}

using Bytes = std::vector<std::uint8_t>;
using test_support::kPinCancel;
using test_support::kPinConfirm;
using test_support::kPinField;
using test_support::kSuccessTamam;

Bytes from_base64(const json& text) {
  return sign_lib::text::base64_decode_strict(text.get<std::string>()).value_or(Bytes{});
}

// The certificates a page is offered, in the listing's order, and each one's slot.
std::vector<std::pair<Bytes, std::string>> listing(Desktop& desktop) {
  auto client = page(desktop);
  EXPECT_TRUE(client.read());
  client.send_text(R"({"get_certificates":true})");
  const json reply = next_reply(client, 60s);
  std::vector<std::pair<Bytes, std::string>> listed;
  for (const auto& certificate : reply["result"]) {
    listed.emplace_back(from_base64(certificate["base64"]), certificate["slot_id"]);
  }
  return listed;
}

// A page that asks with `named` (and the hash) from the origin the dialog shows; its dialog gets
// `pin` and "Onayla". The reply must carry `expected` and a signature of the hash made with its
// key, and the window must report the success; its dialog is closed again.
void sign_in_window(Desktop& desktop, Screen& screen, test_support::ChildProcess& program,
                    json named, const std::string& pin, const Bytes& expected,
                    const std::string& shot) {
  named["hash"] = kHashHex;
  auto client = page(desktop, "https://imza.ornek.com.tr");
  ASSERT_TRUE(client.read());
  client.send_text(named.dump());
  EXPECT_EQ(next_reply(client)["info"], "PIN veya Slot ID eksik, UI’dan bekleniyor...");
  ASSERT_TRUE(screen.wait_dialog());
  screen.settle();
  screen.shoot(shot);
  screen.click(kPinField);
  screen.type(pin);
  screen.click(kPinConfirm);
  const json reply = next_reply(client, 60s);
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  EXPECT_EQ(reply["messages"], json::array({"İmzalama başarılı"}));
  EXPECT_EQ(from_base64(reply["result"]["certificate"]), expected);
  EXPECT_TRUE(test_support::verify_token_signature(expected,
                                                   sign_lib::text::hex_decode(kHashHex).value(),
                                                   from_base64(reply["result"]["signature"])));
  std::optional<std::string> line;
  while ((line = program.read_line(10s)) && !line->starts_with("GUI: ")) {
  }
  EXPECT_EQ(line, "GUI: WebSocket'ten durum alındı: Success(\"İmzalama başarılı\")");
  screen.settle();
  screen.click(kSuccessTamam);
  ASSERT_TRUE(desktop.wait_painted(screen.window()));
}

// Two tokens with PINs of their own: the PIN typed is that of the token whose certificate the
// dialog must name, so a dialog that named the other token's would fail. A page that names
// nothing gets the first listed certificate, one that names a slot that slot's certificate.
TEST(WindowPages, APageGetsTheFirstListedCertificateOrTheOneOfTheSlotItNames) {
  Desktop desktop({.tokens = {.ec_pin = "4321"}});
  auto program = desktop.start();
  Screen screen(desktop);
  const auto listed = listing(desktop);
  ASSERT_EQ(listed.size(), 2u);
  auto pin_of = [&](const std::string& slot_id) {
    const auto& hsm = desktop.softhsm();
    return slot_id == hsm.ec().slot_id_text ? hsm.ec().pin : hsm.rsa().pin;
  };
  sign_in_window(desktop, screen, *program, json::object(), pin_of(listed[0].second),
                 listed[0].first, "pin_entry_first_listed");
  sign_in_window(desktop, screen, *program, {{"slot_id", listed[1].second}},
                 pin_of(listed[1].second), listed[1].first, "pin_entry_named_slot");
}

// A token holding two signing certificates, whose order SoftHSM does not keep: each one that a
// page names (as PEM, with its slot or without) signs with its own key. A page that names a slot
// or a certificate that is not listed, or a hash its RSA key cannot sign, is answered at once, and
// no dialog opens.
TEST(WindowPages, APageGetsTheCertificateItNamesAndWhatIsNotListedIsRefused) {
  Desktop desktop({.tokens = {.ec_pin = "4321", .ec_second_signing = true}});
  const SoftHsmToken& ec = desktop.softhsm().ec();
  auto program = desktop.start();
  Screen screen(desktop);
  ASSERT_EQ(listing(desktop).size(), 3u);
  sign_in_window(desktop, screen, *program,
                 {{"certificate", test_support::read_file_text(ec.cert_pem)}}, ec.pin, ec.cert,
                 "pin_entry_named_certificate");
  sign_in_window(desktop, screen, *program,
                 {{"slot_id", ec.slot_id_text},
                  {"certificate", test_support::read_file_text(ec.second_cert_pem)}},
                 ec.pin, ec.second_cert, "pin_entry_named_second_certificate");

  const std::string short_hash(32, 'a');  // 16 bytes, which an RSA key does not sign
  const std::tuple<json, std::string, std::string> refused[] = {
      {{{"slot_id", "4294967295"}}, kHashHex, "İstenen slot listede bulunamadı."},
      {{{"certificate", test_support::read_file_text(desktop.softhsm().rsa().enc_cert_pem)}},
       kHashHex,
       "İstenen sertifika listede bulunamadı."},
      {{{"certificate", test_support::read_file_text(desktop.softhsm().rsa().cert_pem)}},
       short_hash,
       "RSA anahtarıyla imzalanacak hash 32 bayt (SHA-256) olmalı; gelen hash 16 bayt."},
  };
  for (const auto& [named, hash, error] : refused) {
    SCOPED_TRACE(error);
    json request = named;
    request["hash"] = hash;
    auto client = page(desktop);
    ASSERT_TRUE(client.read());
    client.send_text(request.dump());
    EXPECT_EQ(next_reply(client)["info"], "PIN veya Slot ID eksik, UI’dan bekleniyor...");
    EXPECT_EQ(
        next_reply(client, 10s),
        (json{{"error", "İmzalama başarısız"}, {"errors", {error}}, {"messages", json::array()}}));
    EXPECT_FALSE(screen.wait_dialog(2s));
  }
}

TEST(WindowPages, PinEntryServesEachPageInTurnAndNoOther) {
  Desktop desktop;
  auto program = desktop.start();
  Screen screen(desktop);
  const std::string first_hash = kHashHex;
  const std::string second_hash(64, 'a');
  auto first = page(desktop, "https://birinci.test");
  auto second = page(desktop, "https://ikinci.test");
  ASSERT_TRUE(first.read() && second.read());
  // The second request is sent once the first one's dialog is open: the waiting text reaches a
  // page before its request joins the window's queue, so it does not order the two.
  first.send_text(json{{"hash", first_hash}}.dump());
  EXPECT_TRUE(next_reply(first).contains("info"));
  ASSERT_TRUE(screen.wait_dialog());
  second.send_text(json{{"hash", second_hash}}.dump());
  EXPECT_TRUE(next_reply(second).contains("info"));

  // The first page's dialog: its PIN signs its hash, and the second page gets nothing.
  screen.settle();
  screen.shoot("pin_entry_first_page");
  screen.click(kPinField);
  screen.type(desktop.softhsm().ec().pin);
  screen.click(kPinConfirm);
  const json signed_reply = next_reply(first, 60s);
  ASSERT_TRUE(signed_reply.contains("result")) << signed_reply.dump();
  const auto signature =
      sign_lib::text::base64_decode_strict(signed_reply["result"]["signature"].get<std::string>());
  const auto certificate = sign_lib::text::base64_decode_strict(
      signed_reply["result"]["certificate"].get<std::string>());
  ASSERT_TRUE(signature && certificate);
  EXPECT_TRUE(test_support::verify_token_signature(
      *certificate, sign_lib::text::hex_decode(first_hash).value(), *signature));

  // The second page's dialog follows, in front of the first one's outcome; "İptal" answers that
  // page at once, and that answer is the first it gets: the first page's PIN signed nothing of it.
  std::optional<std::string> line;
  while ((line = program->read_line(10s)) && !line->starts_with("GUI: ")) {
  }
  ASSERT_TRUE(line);
  screen.settle();
  screen.shoot("pin_entry_second_page");
  screen.click(kPinCancel);
  const json cancelled = next_reply(second, 5s);
  EXPECT_EQ(cancelled["error"], "İmzalama başarısız") << cancelled.dump();
  EXPECT_EQ(cancelled["errors"], json::array({"Kullanıcı PIN girişini iptal etti."}));
}

// Two pages wait, and one of them goes without a closing handshake (a reset or a FIN): the
// first, whose dialog is up, or the second, whose dialog would follow. The program sees it go at
// once, before anything is answered, and "İptal" in the dialog on screen answers the page that
// stays.
TEST(WindowPages, OfTwoWaitingPagesTheOneThatGoesIsSeenAtOnce) {
  Desktop desktop;
  auto program = desktop.start();
  Screen screen(desktop);
  for (bool first_goes : {true, false}) {
    for (bool reset : {true, false}) {
      SCOPED_TRACE(std::string(first_goes ? "the first" : "the second") +
                   (reset ? " resets" : " sends a FIN"));
      auto first = page(desktop, "https://birinci.test");
      auto second = page(desktop, "https://ikinci.test");
      ASSERT_TRUE(first.read() && second.read());
      first.send_text(json{{"hash", kHashHex}}.dump());
      EXPECT_TRUE(next_reply(first).contains("info"));
      ASSERT_TRUE(screen.wait_dialog());
      second.send_text(json{{"hash", kHashHex}}.dump());
      EXPECT_TRUE(next_reply(second).contains("info"));
      screen.settle();

      auto& goes = first_goes ? first : second;
      auto& stays = first_goes ? second : first;
      const auto warnings = test_support::count_of(desktop.log(), "WebSocket hatası");
      if (reset) {
        goes.reset();
      } else {
        goes.drop();
      }
      const auto deadline = std::chrono::steady_clock::now() + 2s;
      while (test_support::count_of(desktop.log(), "WebSocket hatası") == warnings &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
      }
      EXPECT_EQ(test_support::count_of(desktop.log(), "WebSocket hatası"), warnings + 1);

      screen.settle();
      screen.click(test_support::kPinCancel);
      const json cancelled = next_reply(stays, 10s);
      EXPECT_EQ(cancelled["errors"], json::array({"Kullanıcı PIN girişini iptal etti."}))
          << cancelled.dump();
      stays.close();
    }
  }
  EXPECT_EQ(desktop.log().find("[WORKER] İstek: sign"), std::string::npos) << "nothing was signed";
}

TEST(WindowPages, APageThatLeavesWhileWaitingClosesItsDialog) {
  Desktop desktop;
  auto program = desktop.start();
  Screen screen(desktop);
  {
    auto leaving = page(desktop, "https://giden.test");
    ASSERT_TRUE(leaving.read());
    leaving.send_text(json{{"hash", kHashHex}}.dump());
    EXPECT_TRUE(next_reply(leaving).contains("info"));
    ASSERT_TRUE(screen.wait_dialog());
    leaving.drop();
  }
  // No dialog and no overlay any more: the background shows as painted at start.
  EXPECT_TRUE(desktop.wait_painted(screen.window(), 10s));
}

}  // namespace
