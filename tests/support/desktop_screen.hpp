#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_install.hpp"
#include "support/test_env.hpp"

// The window of a started program, driven and looked at as a user would: xdotool for the
// pointer and the keys, ImageMagick for screenshots.
namespace test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path references() { return test_env::source_dir() / "tests/integration/screenshots"; }

// Points of the PIN-entry dialog for a request (its size stays the same for a holder of up to two
// lines) and of the "Tamam" of a success dialog.
struct Point {
  int x, y;
};
inline constexpr Point kPinField{480, 420};
inline constexpr Point kPinConfirm{437, 498};
inline constexpr Point kPinCancel{587, 498};
inline constexpr Point kSuccessTamam{511, 464};

// The window of a started program, driven as a user would with xdotool.
class Screen {
 public:
  // Waits for the first painted frame unless the window starts hidden.
  explicit Screen(Desktop& desktop, bool shown = true)
      : desktop_(desktop), window_(desktop.window()) {
    if (shown) {
      EXPECT_TRUE(desktop.wait_painted(window_, 30s)) << desktop.log();
    }
  }

  // Waits until a dialog is open: the overlay (black at 100/255) dims the background beside the
  // page. A window not painted yet reads black, which is no overlay.
  bool wait_dialog(std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (desktop_.probe().state(window_).viewable &&
          dimmed(desktop_.probe().pixel(window_, Desktop::kBackgroundX, Desktop::kBackgroundY))) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  void click(int x, int y) {
    xdotool({"mousemove", "--window", id(), std::to_string(x), std::to_string(y), "click", "1"});
  }
  void click(Point point) { click(point.x, point.y); }
  // The pointer rests where nothing reacts to it.
  void rest_pointer() { xdotool({"mousemove", "--window", id(), "600", "110"}); }
  void type(const std::string& text) { xdotool({"type", "--delay", "40", text}); }
  // Lets the frames after an input settle (the theme's fade takes half a second).
  void settle() { std::this_thread::sleep_for(800ms); }

  // The window as it is on screen, written under the tests' output folder.
  fs::path shoot(const std::string& name) {
    const fs::path dir = fs::path(test_env::tests_binary_dir()) / "screenshots";
    fs::create_directories(dir);
    const fs::path shot = dir / (name + ".png");
    run({"import", "-display", desktop_.display_name(), "-window", id(), shot.string()});
    return shot;
  }

  // Pixels that differ (beyond a small fuzz) between the window and its reference, outside the
  // masked rectangles (texts that change from run to run). INKWARDEN_UPDATE_SCREENSHOTS=1 makes
  // the window the new reference.
  long differing_pixels(const std::string& name, const std::vector<std::string>& masks = {}) {
    const fs::path shot = shoot(name);
    const fs::path reference = references() / (name + ".png");
    if (std::getenv("INKWARDEN_UPDATE_SCREENSHOTS"))
      fs::copy_file(shot, reference, fs::copy_options::overwrite_existing);
    const fs::path masked_shot = shot.parent_path() / (name + ".masked.png");
    const fs::path masked_reference = shot.parent_path() / (name + ".reference.png");
    mask(shot, masked_shot, masks);
    mask(reference, masked_reference, masks);
    const auto compared = test_support::run_process(
        {"compare", "-metric", "AE", "-fuzz", "3%", masked_reference.string(), masked_shot.string(),
         (shot.parent_path() / (name + ".diff.png")).string()});
    if (compared.exit_code != 0 && compared.exit_code != 1) {
      ADD_FAILURE() << "compare failed: " << compared.describe();
      return -1;
    }
    return std::stol(compared.err);
  }

  // Shoots the window until it looks like its reference (at most `limit` differing pixels) or
  // the time is up; a failure names the last shot and its difference image. Frames come late on
  // a busy machine.
  testing::AssertionResult looks_like(const std::string& name,
                                      const std::vector<std::string>& masks = {}, long limit = 200,
                                      std::chrono::milliseconds timeout = 20s) {
    // A new reference is taken once the frames have settled.
    if (std::getenv("INKWARDEN_UPDATE_SCREENSHOTS")) std::this_thread::sleep_for(2s);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    long differing = differing_pixels(name, masks);
    while (differing > limit && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200ms);
      differing = differing_pixels(name, masks);
    }
    if (differing >= 0 && differing <= limit) return testing::AssertionSuccess();
    const fs::path dir = fs::path(test_env::tests_binary_dir()) / "screenshots";
    return testing::AssertionFailure()
           << differing << " pixels differ from " << (references() / (name + ".png")).string()
           << " (at most " << limit << "); the window: " << (dir / (name + ".png")).string()
           << ", the difference: " << (dir / (name + ".diff.png")).string();
  }

  unsigned long window() const { return window_; }

 private:
  // The background under one or more layers of the overlay (a dialog's own layer comes over the
  // common one).
  static bool dimmed(std::uint32_t pixel) {
    const std::uint32_t background = Desktop::background_pixel();
    for (int layers = 1; layers <= 3; ++layers) {
      bool matches = true;
      for (int shift : {0, 8, 16}) {
        int expected = static_cast<int>((background >> shift) & 0xFF);
        for (int i = 0; i < layers; ++i) expected = expected * 155 / 255;
        const int read = static_cast<int>((pixel >> shift) & 0xFF);
        if (read < expected - 8 || read > expected + 8) matches = false;
      }
      if (matches) return true;
    }
    return false;
  }

  std::string id() const { return std::to_string(window_); }
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    run(args);
  }
  void run(const std::vector<std::string>& argv) {
    auto result = test_support::run_process(argv, {{"DISPLAY", desktop_.display_name()}});
    ASSERT_EQ(result.exit_code, 0) << result.describe();
  }
  static void mask(const fs::path& from, const fs::path& to,
                   const std::vector<std::string>& masks) {
    std::vector<std::string> argv = {"convert", from.string(), "-fill", "black"};
    for (const auto& rectangle : masks)
      argv.insert(argv.end(), {"-draw", "rectangle " + rectangle});
    argv.push_back(to.string());
    auto result = test_support::run_process(argv);
    ASSERT_EQ(result.exit_code, 0) << result.describe();
  }

  Desktop& desktop_;
  unsigned long window_;
};

}  // namespace test_support
