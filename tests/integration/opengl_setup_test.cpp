// The window and OpenGL set-up in this process, on a virtual display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/window/display.hpp"
#include "app/window/gl_window.hpp"
#include "app/window/opengl_painter.hpp"
#include "support/desktop_session.hpp"
#include "support/x11_probe.hpp"

namespace {

using namespace std::chrono_literals;
using app::window::Display;

// The screen member is declared before display, so the virtual screen is built first and destroyed
// last, after the display connection has gone.
struct OnDisplay {
  test_support::VirtualDisplay screen;
  std::unique_ptr<Display> display;
  OnDisplay() {
    ::setenv("DISPLAY", screen.name().c_str(), 1);
    display = Display::open().value();
  }
  // Each turn waits at most 10 ms for events and then pumps, so window events keep being handled
  // for the whole period; the last turn can end up to about 10 ms after the deadline.
  void pump_for(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      display->wait(std::chrono::steady_clock::now() + 10ms, -1);
      display->pump();
    }
  }
};

// ASSERT_EQ in a void helper returns only from this helper on failure; the calling test records
// the failure and goes on.
void xdotool(const std::vector<std::string>& args, const std::string& display) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = test_support::run_process(argv, {{"DISPLAY", display}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

TEST(OpenGlSetup, HiddenWindowWithContextAndEntryPoints) {
  OnDisplay on;
  auto setup = app::window::set_up_opengl(*on.display, nullptr, app::window::probe_opengl_painter);
  ASSERT_TRUE(setup) << setup.error();
  test_support::X11Probe probe(on.screen.name());
  // The window must exist within 5 s but must not be viewable, because set-up leaves it hidden.
  auto window = probe.find_window(app::window::kWindowTitle, 5s);
  ASSERT_TRUE(window);
  EXPECT_FALSE(probe.state(*window).viewable);
  EXPECT_FALSE(setup.value().gl->version.empty());
  // A real entry point resolves to a non-null address and an unknown name resolves to null, so the
  // loader does not hand out addresses for names it cannot find.
  EXPECT_NE(app::window::gl_proc_address_loader("glClear"), nullptr);
  EXPECT_EQ(app::window::gl_proc_address_loader("glInkwardenDoesNotExist"), nullptr);
}

TEST(OpenGlSetup, APainterThatCannotBeMadeIsTheFailureDetail) {
  OnDisplay on;
  auto setup =
      app::window::set_up_opengl(*on.display, nullptr, [](const app::window::GlFunctions&) {
        return sign_lib::Result<sign_lib::Unit>::fail("boyacı OpenGL 9.0 istiyor");
      });
  ASSERT_FALSE(setup);
  // The text returned by the failing painter factory comes back as the set-up error unchanged.
  EXPECT_EQ(setup.error(), "boyacı OpenGL 9.0 istiyor");
}

TEST(OpenGlSetup, ADragMovesTheWindowWithThePointer) {
  OnDisplay on;
  auto setup = app::window::set_up_opengl(*on.display, nullptr, app::window::probe_opengl_painter);
  ASSERT_TRUE(setup) << setup.error();
  auto& window = *setup.value().window;
  window.set_outer_position(100, 100);
  window.set_visible(true);
  test_support::X11Probe probe(on.screen.name());
  auto id = probe.find_window(app::window::kWindowTitle, 5s);
  ASSERT_TRUE(id);
  // Input is sent only after the window is mapped, so the pointer events reach it.
  ASSERT_TRUE(probe.wait_viewable(*id, true, 5s));
  on.pump_for(100ms);

  // --sync makes xdotool wait until the pointer has really moved before it presses button 1 at
  // (200, 120).
  xdotool({"mousemove", "--sync", "200", "120", "mousedown", "1"}, on.screen.name());
  on.pump_for(100ms);
  // start_drag is called only after the press has been pumped, while the button is still down.
  window.start_drag();
  xdotool({"mousemove", "--sync", "300", "170"}, on.screen.name());
  on.pump_for(200ms);
  xdotool({"mouseup", "1"}, on.screen.name());
  on.pump_for(100ms);
  auto state = probe.state(*id);
  // The pointer moved from (200, 120) to (300, 170), which is +100 and +50, so the window moves
  // from (100, 100) to (200, 150).
  EXPECT_EQ(state.x, 200);
  EXPECT_EQ(state.y, 150);
}

}  // namespace
