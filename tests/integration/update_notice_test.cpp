// The real program, built to ask a download server on loopback and to trust its test CA, shows
// the update notice in its window under a virtual display; "Şimdi Güncelle", clicked there,
// hands the installer address to the desktop's handler (a recording one on PATH) and ends the
// program with status 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/desktop_install.hpp"
#include "support/desktop_screen.hpp"
#include "support/recording_handler.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Desktop;
using test_support::Screen;

constexpr const char* kInstaller =
    "https://indir.inkwarden.test/inkwarden/kur-0.7.0.deb?a=1&b=$(id)";
constexpr const char* kNewVersionLine = "[UPDATE] YENİ SÜRÜM VAR! UI'a bildirim gönderilecek.";

// The middle of "Şimdi Güncelle" in the window, where the reference shows it.
constexpr int kUpdateNowX = 435;
constexpr int kUpdateNowY = 484;

std::string manifest() {
  return nlohmann::json{
      {"latest_version", "0.7.0"},
      {"release_notes", "Daha hızlı imzalama – yeni kart sürücüleri ve düzeltmeler."},
      {"platforms", {{"linux", {{"strategy", "installer"}, {"url", kInstaller}}}}}}
      .dump();
}

// The download server on the port the test build asks, with a certificate for localhost under
// a CA that the test build trusts.
class DownloadServer {
 public:
  DownloadServer() {
    auto made = test_support::run_process(
        {"bash", (test_env::source_dir() / "scripts/make-dev-cert.sh").string(),
         dir_.path().string(), "localhost"});
    if (!made.exited || made.exit_code != 0) throw std::runtime_error(made.err);
    fs::create_directories(test_env::update_test_ca_file().parent_path());
    fs::copy_file(dir_.path() / "dev-ca.pem", test_env::update_test_ca_file(),
                  fs::copy_options::overwrite_existing);
    const nlohmann::json routes = {{"/inkwarden/update.json",
                                    {{"status", 200},
                                     {"body", manifest()},
                                     {"headers", {{"Content-Type", "application/json"}}}}}};
    test_support::write_file_text(dir_.path() / "routes.json", routes.dump());
    process_.emplace(std::vector<std::string>{
        "/usr/bin/python3",
        (test_env::source_dir() / "tests/integration/manifest_server.py").string(),
        (dir_.path() / "localhost.pem").string(), (dir_.path() / "localhost.key").string(),
        (dir_.path() / "routes.json").string(), std::to_string(test_env::kUpdateTestPort)});
    auto line = process_->read_line(20s);
    if (!line || !line->starts_with("PORT ")) {
      throw std::runtime_error("download server did not start: " + process_->err());
    }
  }

 private:
  TempDir dir_{"inkwarden-download-server"};
  std::optional<ChildProcess> process_;
};

TEST(UpdateNotice, ShowsInTheWindowAndSimdiGuncelleEndsTheProgram) {
  DownloadServer server;
  test_support::RecordingHandler handler;
  Desktop desktop({.certificates = false, .executable = test_env::update_test_exe()});
  const char* path = std::getenv("PATH");
  desktop.box().set_env("PATH", handler.dir().string() + ":" + (path ? path : ""));
  desktop.box().set_env("HANDLER_RECORD", handler.record());
  auto program = desktop.start();

  std::optional<std::string> line;
  do {
    line = program->read_line(30s);
  } while (line && *line != kNewVersionLine);
  ASSERT_TRUE(line) << program->out() << desktop.log();
  // The notice may be in the first painted frame already.
  Screen screen(desktop, /*shown=*/false);
  ASSERT_TRUE(desktop.probe().wait_viewable(screen.window(), true, 30s)) << desktop.log();
  ASSERT_TRUE(screen.wait_dialog()) << desktop.log();
  screen.rest_pointer();
  EXPECT_TRUE(screen.looks_like("update_notice"));

  screen.click(kUpdateNowX, kUpdateNowY);
  ASSERT_TRUE(program->wait(30s)) << desktop.log();
  EXPECT_EQ(program->result().exit_code, 0) << program->result().describe();
  EXPECT_EQ(handler.recorded(), "1\n" + std::string(kInstaller) + "\n");
}

}  // namespace
