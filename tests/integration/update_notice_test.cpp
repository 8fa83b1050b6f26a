// The real program, built to ask a download server on loopback and to trust its test CA, shows
// the update notice in its window under a virtual display; "Şimdi Güncelle", clicked there,
// hands the installer address to the desktop's handler (a stand-in on PATH) and ends the
// program with status 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/desktop_install.hpp"
#include "support/stand_in_handler.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Desktop;

constexpr const char* kInstaller =
    "https://indir.inkwarden.test/inkwarden/kur-0.7.0.deb?a=1&b=$(id)";
constexpr const char* kNewVersionLine = "[UPDATE] YENİ SÜRÜM VAR! UI'a bildirim gönderilecek.";

// The dialog in the window (points are pixels here), as the reference shows it, with a little
// of the dimmed page around it; and the middle of its "Şimdi Güncelle".
constexpr int kDialogLeft = 312;
constexpr int kDialogTop = 224;
constexpr int kDialogWidth = 400;
constexpr int kDialogHeight = 320;
constexpr int kUpdateNowX = 435;
constexpr int kUpdateNowY = 484;

// Differing pixels allowed, each compared with a little fuzz.
constexpr int kAllowedPixels = 40;

const fs::path kReference = test_env::source_dir() / "tests/integration/update_notice_light.png";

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

void xdotool(const Desktop& desktop, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = test_support::run_process(argv, {{"DISPLAY", desktop.display_name()}});
  ASSERT_EQ(result.exit_code, 0) << result.describe() << result.err;
}

// The dialog's part of the window, as a PNG file.
void screenshot(const Desktop& desktop, unsigned long window, const fs::path& file) {
  const std::string crop = std::to_string(kDialogWidth) + "x" + std::to_string(kDialogHeight) +
                           "+" + std::to_string(kDialogLeft) + "+" + std::to_string(kDialogTop);
  auto result = test_support::run_process({"import", "-display", desktop.display_name(), "-window",
                                           std::to_string(window), "-crop", crop, "+repage",
                                           "png:" + file.string()});
  ASSERT_EQ(result.exit_code, 0) << result.describe() << result.err;
}

// Pixels that differ by more than the fuzz; nothing when the pictures cannot be compared.
std::optional<double> differing_pixels(const fs::path& shot, const fs::path& reference,
                                       const fs::path& difference) {
  auto result = test_support::run_process({"compare", "-metric", "AE", "-fuzz", "8%", shot.string(),
                                           reference.string(), difference.string()});
  if (!result.exited || result.exit_code > 1) return std::nullopt;
  return std::stod(result.err);  // large counts come as 1.5e+06
}

TEST(UpdateNotice, ShowsInTheWindowAndSimdiGuncelleEndsTheProgram) {
  DownloadServer server;
  test_support::StandInHandler handler;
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
  const auto window = desktop.window();
  ASSERT_TRUE(desktop.probe().wait_viewable(window, true, 30s)) << desktop.log();
  xdotool(desktop, {"mousemove", "--sync", "0", "0"});  // nothing hovered

  const fs::path out_dir = test_env::tests_binary_dir() / "update-test";
  fs::create_directories(out_dir);
  const fs::path shot = out_dir / "update_notice_light.png";
  const fs::path difference = out_dir / "update_notice_light.diff.png";
  std::optional<double> differing;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  do {
    std::this_thread::sleep_for(200ms);
    screenshot(desktop, window, shot);
    differing = differing_pixels(shot, kReference, difference);
  } while ((!differing || *differing > kAllowedPixels) &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(differing && *differing <= kAllowedPixels)
      << "the window's notice differs from " << kReference << " in "
      << (differing ? std::to_string(*differing) : "?") << " pixels; see " << shot << " and "
      << difference;

  xdotool(desktop, {"mousemove", "--window", std::to_string(window), std::to_string(kUpdateNowX),
                    std::to_string(kUpdateNowY)});
  xdotool(desktop, {"click", "1"});
  ASSERT_TRUE(program->wait(30s)) << desktop.log();
  EXPECT_EQ(program->result().exit_code, 0) << program->result().describe();
  EXPECT_EQ(handler.recorded(), "1\n" + std::string(kInstaller) + "\n");
}

}  // namespace
