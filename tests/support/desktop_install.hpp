/*
 * Builds a full desktop around one WorkerSandbox and then lets tests wait on what the program
 * shows. The constructor starts the parts the options ask for, SoftHSM, certificates and an Xvfb
 * display, and points the sandbox's environment at them. The session bus is always started, and
 * the tray host is started last. Members are built in declaration order, so bus_ already runs when
 * the constructor body reads its address. The X11 probe is made lazily on the first window query,
 * and every wait helper polls until a deadline.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/assets/pictures.hpp"
#include "app/assets/png_decode.hpp"
#include "support/desktop_session.hpp"
#include "support/server_harness.hpp"
#include "support/softhsm_fixture.hpp"
#include "support/test_env.hpp"
#include "support/worker_sandbox.hpp"
#include "support/x11_probe.hpp"

// The real program installed in a sandbox with a virtual display, a session bus and, when asked,
// a StatusNotifier host, SoftHSM tokens and the development TLS certificate.
namespace test_support {

using namespace std::chrono_literals;

inline constexpr const char* kWindowTitle = "ZVR eTrellis Rora Direr";

// The defaults give a display with GLX, test certificates and SoftHSM tokens but no tray host,
// running the built program.
struct DesktopOptions {
  bool glx = true;
  bool display = true;
  bool tray = false;
  bool certificates = true;
  bool softhsm = true;
  SoftHsmOptions tokens;
  std::filesystem::path executable = test_env::inkwarden_exe();
};

// One installation of the program with everything around it.
class Desktop {
 public:
  // The constructor only emplaces the optionals that are asked for, so accessors such as
  // softhsm(), tray() and display_name() need the matching option set.
  explicit Desktop(DesktopOptions options = {}) : options_(options), box_(options.executable) {
    if (options.softhsm) {
      hsm_.emplace(options.tokens);
      // The sandbox installs the SoftHSM module under the file name softhsm.so.
      box_.add_driver(test_support::SoftHsmFixture::kModule, "softhsm.so");
      box_.set_softhsm_conf(hsm_->conf_path());
    }
    if (options.certificates) test_support::make_dev_certs(box_.root() / "certs");
    if (options.display) {
      display_.emplace(options.glx);
      box_.set_env("DISPLAY", display_->name());
    } else {
      // Removing DISPLAY makes the program see no display even when the test process has one.
      box_.unset_env("DISPLAY");
    }
    box_.set_env("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    box_.set_env("NO_AT_BRIDGE", "1");
    box_.set_env("XDG_RUNTIME_DIR", box_.tmp_dir());
    // The tray host is given bus_, which already runs, so it registers on the same bus the program
    // is told to use.
    if (options.tray) tray_.emplace(bus_);
  }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> args = {}) {
    return box_.start(std::move(args));
  }
  ProcessResult run(std::vector<std::string> args = {}) { return box_.run(std::move(args)); }

  X11Probe& probe() {
    if (!probe_) probe_.emplace(display_->name());
    return *probe_;
  }
  // This waits up to 30 s for a window with exactly kWindowTitle and throws when none appears, so
  // a test fails at once instead of reading from window 0.
  unsigned long window() {
    auto window = probe().find_window(kWindowTitle, 30s);
    if (!window) throw std::runtime_error("the window did not appear");
    return *window;
  }
  TrayHost& tray() { return *tray_; }
  SessionBus& bus() { return bus_; }
  const test_support::SoftHsmFixture& softhsm() const { return *hsm_; }
  test_support::WorkerSandbox& box() { return box_; }
  const std::string& display_name() const { return display_->name(); }
  std::string log() const { return box_.app_trace_log(); }

  // A point of the window where only the background picture shows, on every page.
  static constexpr int kBackgroundX = 40;
  static constexpr int kBackgroundY = 384;

  // The light background picture's pixel there (0xAARRGGBB).
  static std::uint32_t background_pixel() {
    // The pixel is decoded once per process from the embedded picture; the static local's
    // initialiser runs on first use only.
    static const std::uint32_t pixel = [] {
      auto image =
          app::assets::decode_png_rgba(app::assets::embedded("bytes://./icons/background.png"))
              .value();
      // RGBA rows are width pixels of 4 bytes each, so for a 1000-pixel-wide picture this is byte
      // (384*1000+40)*4 = 1536160.
      const auto* rgba = &image.rgba[(kBackgroundY * image.width + kBackgroundX) * 4];
      // Alpha is forced to 0xFF and the channels are packed as R<<16|G<<8|B, matching the
      // 0xAARRGGBB layout the probe reports.
      return 0xFF000000U | std::uint32_t{rgba[0]} << 16 | std::uint32_t{rgba[1]} << 8 | rgba[2];
    }();
    return pixel;
  }

  // Waits until the window is on screen with a painted frame: before the first paint it reads
  // opaque black.
  bool wait_painted(unsigned long window, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Every channel, alpha included, must be within 2: 0xFF102030 against 0xFF122131 passes, while
    // 0xFF102033 against 0xFF102030 fails on blue.
    auto close = [](std::uint32_t a, std::uint32_t b) {
      for (int shift : {0, 8, 16, 24}) {
        const int difference =
            static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (difference > 2 || difference < -2) return false;
      }
      return true;
    };
    // The window must be both viewable and showing the background at the probe point, since an
    // unpainted window reads black.
    while (!probe().state(window).viewable ||
           !close(probe().pixel(window, kBackgroundX, kBackgroundY), background_pixel())) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Waits until the log holds `text`.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The whole log is read again on each 50 ms poll, so text written at any time before the
    // deadline is found.
    while (log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

 private:
  DesktopOptions options_;
  test_support::WorkerSandbox box_;
  std::optional<test_support::SoftHsmFixture> hsm_;
  std::optional<VirtualDisplay> display_;
  SessionBus bus_;
  std::optional<TrayHost> tray_;
  std::optional<X11Probe> probe_;
};

}  // namespace test_support
