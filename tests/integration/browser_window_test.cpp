// The whole road with a real browser: headless Chromium (tests/e2e/browser_sign.mjs) sends a
// hash without slot and PIN; the agent's window comes forward with the PIN-entry dialog, the
// user types the PIN and confirms, and the page receives the signature. A page whose wait gets
// no PIN receives the timeout after the 60 one-second sleeps.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

#include "sign_lib/common/text.hpp"
#include "sign_lib/server/tls_listener.hpp"
#include "support/desktop_screen.hpp"
#include "support/signature_check.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::Desktop;
using test_support::Screen;

const char* const kHashHex = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

fs::path e2e_dir() { return test_env::source_dir() / "tests/e2e"; }

// A page of the browser that sends the hash alone; it ends once it has its answer.
std::unique_ptr<test_support::ChildProcess> open_page(Desktop& desktop) {
  if (!fs::exists(e2e_dir() / "node_modules/playwright-core")) {
    throw std::runtime_error("tests/e2e/node_modules is missing: run `npm install` in tests/e2e");
  }
  return std::make_unique<test_support::ChildProcess>(
      std::vector<std::string>{"node", (e2e_dir() / "browser_sign.mjs").string(), "--port",
                               std::to_string(sign_lib::server::kServerPort), "--ca",
                               (desktop.box().root() / "certs/dev-ca.pem").string(), "--host",
                               std::string(sign_lib::server::tls_host_name()), "--hash", kHashHex,
                               "--timeout-ms", "120000"});
}

// The page's replies by step once it has ended.
std::map<std::string, json> replies(test_support::ChildProcess& browser) {
  EXPECT_TRUE(browser.wait(150s));
  std::map<std::string, json> steps;
  for (std::string_view rest = browser.out(); !rest.empty();) {
    const auto end = rest.find('\n');
    auto parsed = json::parse(rest.substr(0, end), nullptr, false);
    if (parsed.is_object() && parsed.contains("step")) steps[parsed["step"]] = parsed["reply"];
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
  }
  return steps;
}

// The next status line the window printed.
std::string status_line(test_support::ChildProcess& program) {
  while (auto line = program.read_line(90s)) {
    if (line->starts_with("GUI: ")) return *line;
  }
  return {};
}

TEST(BrowserWindowRoad, ThePinTypedInTheWindowSignsThePagesHash) {
  Desktop desktop({.tray = true});
  auto program = desktop.start({"--tray"});
  ASSERT_TRUE(desktop.tray().wait_registered(30s)) << desktop.log();
  Screen screen(desktop, /*shown=*/false);
  EXPECT_FALSE(desktop.probe().state(screen.window()).viewable);

  auto browser = open_page(desktop);
  // The hidden window comes forward with the PIN-entry dialog.
  ASSERT_TRUE(desktop.probe().wait_viewable(screen.window(), true, 30s)) << desktop.log();
  ASSERT_TRUE(screen.wait_dialog()) << desktop.log();
  screen.settle();
  screen.click(test_support::kPinField);
  screen.type(desktop.softhsm().ec().pin);
  screen.click(test_support::kPinConfirm);

  auto steps = replies(*browser);
  EXPECT_EQ(steps["waiting"]["info"], "PIN veya Slot ID eksik, UI’dan bekleniyor...");
  const json& signed_reply = steps["sign"];
  ASSERT_TRUE(signed_reply.contains("result")) << browser->out() << browser->err();
  const auto signature =
      sign_lib::text::base64_decode_strict(signed_reply["result"]["signature"].get<std::string>());
  const auto certificate = sign_lib::text::base64_decode_strict(
      signed_reply["result"]["certificate"].get<std::string>());
  ASSERT_TRUE(signature && certificate);
  // The slot of the first certificate the window lists (both tokens share the PIN).
  EXPECT_TRUE(*certificate == desktop.softhsm().ec().cert ||
              *certificate == desktop.softhsm().rsa().cert);
  EXPECT_TRUE(test_support::verify_token_signature(
      *certificate, sign_lib::text::hex_decode(kHashHex).value(), *signature));
  EXPECT_EQ(status_line(*program),
            "GUI: WebSocket'ten durum alındı: Success(\"İmzalama başarılı\")");
  screen.shoot("browser_road_signed");

  // A second page, and nobody types its PIN.
  auto unanswered = open_page(desktop);
  auto late = replies(*unanswered);
  EXPECT_EQ(late["sign"]["error"], "PIN veya Slot ID alınamadı (timeout)") << unanswered->out();
  EXPECT_EQ(status_line(*program),
            "GUI: WebSocket'ten durum alındı: Error(\"Süre doldu, PIN girilmedi.\")");
}

}  // namespace
