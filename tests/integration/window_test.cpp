// The real program with its window under a virtual X display (Xvfb), on a private session bus,
// with and without a StatusNotifier host for its tray icon.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sign_lib/server/tls_listener.hpp"
#include "support/desktop_install.hpp"
#include "support/server_harness.hpp"
#include "support/softhsm_fixture.hpp"
#include "support/worker_sandbox.hpp"
#include "support/wss_client.hpp"
#include "support/x11_probe.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::SessionBus;
using test_support::TrayHost;
using test_support::VirtualDisplay;
using test_support::X11Probe;

using test_support::Desktop;
using test_support::DesktopOptions;
using test_support::kWindowTitle;

// Finds a text the test requires in the log and records a failure naming it when it is absent; it
// then returns npos, so the order checks that use it fail as well.
std::size_t position(const std::string& text, const std::string& needle) {
  auto at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << "missing: " << needle;
  return at;
}

// Restarts each search one character after the last match, so overlapping matches count: "aa"
// appears twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// One name per thread of the process, read from each /proc task's comm file.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

// The top byte of a pixel in the 32-bit window is its alpha.
std::uint8_t alpha(std::uint32_t pixel) { return static_cast<std::uint8_t>(pixel >> 24); }

// The window is 1024 by 768 on the 1280 by 1024 display, centred at x = (1280 - 1024) / 2 = 128
// and y = (1024 - 768) / 2 = 128, with no Motif decorations and a fixed size.
TEST(DesktopWindow, OpensAfterTheResumeAndServesPages) {
  Desktop desktop;
  auto program = desktop.start();
  const auto window = desktop.window();
  ASSERT_TRUE(desktop.probe().wait_viewable(window, true, 30s)) << desktop.log();

  auto state = desktop.probe().state(window);
  EXPECT_EQ(state.width, 1024);
  EXPECT_EQ(state.height, 768);
  EXPECT_EQ(state.depth, 32);
  EXPECT_EQ(state.x, (1280 - 1024) / 2);
  EXPECT_EQ(state.y, (1024 - 768) / 2);
  EXPECT_EQ(desktop.probe().motif_decorations(window), 0);
  EXPECT_TRUE(desktop.probe().fixed_size(window, 1024, 768));

  // Rounded corners are transparent; the panel is opaque.
  ASSERT_TRUE(desktop.wait_for_log("[TRAY] Tepsi simgesi oluşturulamadı"));
  EXPECT_TRUE(desktop.wait_painted(window));
  EXPECT_EQ(alpha(desktop.probe().pixel(window, 0, 0)), 0);
  EXPECT_EQ(alpha(desktop.probe().pixel(window, 1023, 767)), 0);
  EXPECT_EQ(alpha(desktop.probe().pixel(window, 512, 384)), 255);

  const std::string log = desktop.log();
  // The WSS block opens with "[WSS] " and 48 "=" on a line of its own and closes with the same
  // line followed by an empty one; the closing banner is searched only after the opening one.
  const std::string banner = "[WSS] " + std::string(48, '=');
  auto first_banner = position(log, "\n" + banner + "\n");
  // The first listing's messages come before the block.
  auto listing_message = position(log, "\nSlot ");
  auto bound = position(log, "[WSS] Port 3857 başarıyla bağlandı");
  auto spawned = position(log, "[THREAD] WSS thread spawn edildi (canlı).");
  auto second_banner = log.find(banner + "\n\n", first_banner + 1);
  auto autostart = position(log, "[AUTOSTART] Sistemle birlikte başlatma durumu: KAPALI");
  auto tray = position(log, "[TRAY] Tepsi simgesi oluşturulamadı: ");
  // Expected start-up order: the first listing's lines, the block opening, the port bound, the
  // server thread started, the block closing, the autostart state, then the tray attempt.
  EXPECT_LT(listing_message, first_banner);
  EXPECT_LT(first_banner, bound);
  EXPECT_LT(bound, spawned);
  EXPECT_LT(spawned, second_banner);
  EXPECT_LT(second_banner, autostart);
  EXPECT_LT(autostart, tray);

  // A page while the window runs.
  test_support::WssClient client(sign_lib::server::kServerPort,
                                 desktop.box().root() / "certs/dev-ca.pem",
                                 std::string(sign_lib::server::tls_host_name()));
  // A page is first told it is connected, before it sends anything.
  EXPECT_EQ(client.read(), R"({"info":"Bağlandı"})");
  // A null value is enough to ask for the listing.
  client.send_text(R"({"get_certificates":null})");
  auto reply = json::parse(client.read(60s).value_or("{}"), nullptr, false);
  ASSERT_TRUE(reply["result"].is_array()) << reply.dump();
  EXPECT_EQ(reply["result"].size(), 2U) << reply.dump();  // the two SoftHSM tokens

  // SIGTERM ends the loop like Quit.
  ::kill(program->pid(), SIGTERM);
  ASSERT_TRUE(program->wait(30s));
  EXPECT_EQ(program->result().exit_code, 0);
  EXPECT_NE(desktop.log().find("Olay döngüsü sonlandı; uygulama kapanıyor."), std::string::npos);
}

TEST(DesktopWindow, WithoutTrayCloseEndsTheProgramAndMinimizedStillShows) {
  Desktop desktop;
  // Without a tray, --minimized cannot hide the window, so it opens visible and a close request
  // ends the program.
  auto program = desktop.start({"--minimized"});
  const auto window = desktop.window();
  ASSERT_TRUE(desktop.probe().wait_viewable(window, true, 30s)) << desktop.log();
  EXPECT_NE(desktop.log().find("[TRAY] --minimized istendi ama tepsiye küçültme kullanılamıyor; "
                               "pencere görünür açılıyor."),
            std::string::npos);
  desktop.probe().request_close(window);
  ASSERT_TRUE(program->wait(30s)) << desktop.log();
  EXPECT_EQ(program->result().exit_code, 0);
}

TEST(DesktopWindow, TrayMenuHidesShowsAndQuits) {
  Desktop desktop({.tray = true});
  auto program = desktop.start();
  ASSERT_TRUE(desktop.tray().wait_registered(30s)) << desktop.log();
  const auto window = desktop.window();
  ASSERT_TRUE(desktop.probe().wait_viewable(window, true, 30s));

  // The menu items and their ids as the tray host reports them.
  EXPECT_EQ(desktop.tray().command("menu"),
            json({{"menu", {{2, "Göster"}, {3, "Gizle"}, {4, "Çıkış"}}}}));
  auto icon = desktop.tray().command("icon");
  EXPECT_EQ(icon["title"], kWindowTitle);
  // The icon file is looked up under the theme path the tray host was given; the program removes
  // it when it quits.
  const fs::path icon_file = fs::path(icon["icon_theme_path"].get<std::string>()) /
                             (icon["icon_name"].get<std::string>() + ".png");
  EXPECT_TRUE(fs::exists(icon_file)) << icon.dump();

  desktop.tray().command("click Gizle");
  EXPECT_TRUE(desktop.probe().wait_viewable(window, false, 20s));
  // Closing the window now hides it instead of ending the program.
  desktop.tray().command("click Göster");
  EXPECT_TRUE(desktop.probe().wait_viewable(window, true, 20s));
  desktop.probe().request_close(window);
  EXPECT_TRUE(desktop.probe().wait_viewable(window, false, 20s));
  EXPECT_TRUE(program->running());

  desktop.tray().command("click Çıkış");
  ASSERT_TRUE(program->wait(30s));
  EXPECT_EQ(program->result().exit_code, 0);
  EXPECT_FALSE(fs::exists(icon_file));
}

TEST(DesktopWindow, TrayStartStaysHiddenWhileFramesRun) {
  Desktop desktop({.tray = true});
  // Started with --tray the window stays unmapped; the 500 ms wait lets frames run first, so
  // staying hidden is checked while the loop paints.
  auto program = desktop.start({"--tray"});
  ASSERT_TRUE(desktop.tray().wait_registered(30s)) << desktop.log();
  const auto window = desktop.window();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(desktop.probe().state(window).viewable);

  // A page that sends no PIN: its notice is taken by a hidden frame, which shows the window.
  test_support::WssClient client(sign_lib::server::kServerPort,
                                 desktop.box().root() / "certs/dev-ca.pem",
                                 std::string(sign_lib::server::tls_host_name()));
  ASSERT_TRUE(client.read());
  // A hash with no PIN and no slot needs the PIN dialog, and the hidden window shows itself for
  // it.
  client.send_text(
      R"({"hash":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"})");
  EXPECT_TRUE(desktop.probe().wait_viewable(window, true, 20s));
  client.drop();
}

TEST(DesktopWindow, SecondStartBringsTheHiddenWindowBack) {
  Desktop desktop({.tray = true});
  auto program = desktop.start({"--tray"});
  ASSERT_TRUE(desktop.tray().wait_registered(30s)) << desktop.log();
  const auto window = desktop.window();
  EXPECT_FALSE(desktop.probe().state(window).viewable);

  // The second start exits 0 and the first program's hidden window comes back mapped and focused.
  auto second = desktop.run();
  EXPECT_EQ(second.exit_code, 0) << second.describe();
  EXPECT_TRUE(desktop.probe().wait_viewable(window, true, 20s));
  EXPECT_TRUE(desktop.probe().wait_focused(window, 20s));
}

TEST(DesktopWindow, ASessionBusThatDoesNotAnswerLeavesTheWindowWithoutTray) {
  Desktop desktop;
  // The bus never answers, so the tray attempt gives up after 1000 ms and the window still opens.
  desktop.bus().stop_answering();
  auto program = desktop.start();
  const auto window = desktop.window();
  ASSERT_TRUE(desktop.probe().wait_viewable(window, true, 30s)) << desktop.log();
  EXPECT_TRUE(desktop.wait_for_log(
      "[TRAY] Tepsi simgesi oluşturulamadı: oturum D-Bus'ı 1000 ms içinde yanıt vermedi\n"))
      << desktop.log();
}

TEST(DesktopWindow, MissingCertificatesLeaveTheWindowWithoutServer) {
  // Without certificates the secure listener cannot be made; without SoftHSM no PKCS#11 driver
  // loads.
  Desktop desktop({.certificates = false, .softhsm = false});
  auto program = desktop.start();
  const auto window = desktop.window();
  ASSERT_TRUE(desktop.probe().wait_viewable(window, true, 30s));
  const std::string log = desktop.log();
  const std::string banner = "[WSS] " + std::string(48, '=');
  auto first_banner = position(log, "\n" + banner + "\n");
  auto critical =
      position(log, "[WSS][KRİTİK HATA] Güvenli listener oluşturulamadı! Sebep zinciri: ");
  auto reasons = position(log, "[WSS][KRİTİK HATA] (Olası nedenler: ");
  auto not_started = position(log, "[WSS][KRİTİK HATA] WebSocket sunucusu BAŞLATILAMADI");
  auto second_banner = log.find(banner + "\n\n", first_banner + 1);
  EXPECT_LT(first_banner, critical);
  EXPECT_LT(critical, reasons);
  EXPECT_LT(reasons, not_started);
  EXPECT_LT(not_started, second_banner);
  // Exactly three critical lines, all inside the WSS block and in this order.
  EXPECT_EQ(count_of(log, "[WSS][KRİTİK HATA]"), 3U);
  // Without drivers the first listing fails: its errors follow the block.
  auto listing_error = position(log, "\nHiçbir PKCS#11 sürücüsü yüklenemedi.");
  auto autostart = position(log, "[AUTOSTART] Sistemle birlikte başlatma durumu: KAPALI");
  EXPECT_LT(second_banner, listing_error);
  EXPECT_LT(listing_error, autostart);
  // The server thread must not exist in the running program.
  for (const auto& name : thread_names(program->pid())) EXPECT_NE(name, "wss-server");
}

TEST(DesktopWindow, WithoutOpenGlReportsAndEndsNormally) {
  // Without GLX the program ends with code 0 and writes each failure text once.
  Desktop desktop({.glx = false, .certificates = false, .softhsm = false});
  auto result = desktop.run();
  EXPECT_EQ(result.exit_code, 0) << result.describe();
  const std::string log = desktop.log();
  EXPECT_EQ(count_of(log,
                     "OpenGL başlatılamadı: desteklenen bir GL sürücüsü yok; uygulama "
                     "güvenli şekilde kapatılıyor."),
            1U);
  EXPECT_EQ(count_of(log,
                     "[GRAFİK] Uygulama başlatılamadı: bu bilgisayarda desteklenen bir "
                     "OpenGL grafik sürücüsü bulunamadı"),
            1U);
  EXPECT_NE(log.find("Teknik ayrıntı: OpenGL yapılandırması oluşturulamadı: "), std::string::npos)
      << log;
  EXPECT_EQ(log.find("[WSS]"), std::string::npos);  // nothing after the failure ran
  EXPECT_FALSE(desktop.probe().find_window(kWindowTitle, 0ms));
}

TEST(DesktopWindow, WithoutDisplayTheLoopCannotBeCreated) {
  // With no display the event loop cannot be created: exit code 1, and the start line logged just
  // before still reaches the log.
  Desktop desktop({.display = false, .certificates = false, .softhsm = false});
  auto result = desktop.run();
  EXPECT_EQ(result.exit_code, 1) << result.describe();
  EXPECT_NE(desktop.log().find("[PENCERE] Olay döngüsü oluşturulamadı: "), std::string::npos)
      << desktop.log();
  // The event queued just before the immediate end is written out.
  EXPECT_NE(desktop.log().find("Ana pencere/olay döngüsü başlatılıyor (app::run)."),
            std::string::npos)
      << desktop.log();
}

}  // namespace
