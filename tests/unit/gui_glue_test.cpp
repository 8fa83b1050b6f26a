// The GUI toolkit's glue without a display: input gathered between runs, keyboard zoom, window
// commands from the UI code, and paint skipping.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "support/window_fakes.hpp"

namespace {

using app::window::GuiGlue;
using namespace std::chrono_literals;

struct GlueFixture {
  int paints = 0;
  int frees = 0;
  std::vector<std::chrono::nanoseconds> wishes;
  window_fakes::FakeWindow window;
  std::unique_ptr<GuiGlue> glue;
  double time = 0;

  GlueFixture() {
    glue = GuiGlue::create([this] {
             return sign_lib::Result<std::unique_ptr<app::window::Painter>>(
                 std::make_unique<window_fakes::FakePainter>(&paints, &frees));
           }).value();
    glue->set_repaint_callback([this](std::chrono::nanoseconds wish) { wishes.push_back(wish); });
  }
  // One run; returns what the UI code saw of the primary button.
  bool run(const std::function<void()>& ui = [] {}) {
    bool down = false;
    time += 0.1;
    glue->run(window, time, [&] {
      down = ImGui::GetIO().MouseDown[0];
      ui();
    });
    return down;
  }
  void key(int code, bool pressed) { glue->on_window_event(app::window::Key{code, pressed, 0}); }
};

TEST(GuiGlue, APressAndItsReleaseEachGetAFrame) {
  GlueFixture f;
  EXPECT_TRUE(f.glue->on_window_event(app::window::MouseButton{0, true}));
  f.glue->on_window_event(app::window::MouseButton{0, false});
  EXPECT_TRUE(f.run());
  ASSERT_FALSE(f.wishes.empty());
  EXPECT_EQ(f.wishes.back(), 0ns);  // the release is still waiting
  EXPECT_FALSE(f.run());
  EXPECT_EQ(f.wishes.back(), GuiGlue::kNoRepaint);
}

TEST(GuiGlue, KeyboardZoomStepsResetsAndStaysWithinLimits) {
  GlueFixture f;
  f.key(GLFW_KEY_LEFT_CONTROL, true);
  for (int i = 0; i < 3; ++i) {
    f.key(GLFW_KEY_EQUAL, true);
    f.key(GLFW_KEY_EQUAL, false);
    f.run();
    f.run();
  }
  EXPECT_FLOAT_EQ(f.glue->zoom(), 1.3F);
  EXPECT_FLOAT_EQ(f.glue->pixels_per_point(), 1.3F);
  f.key(GLFW_KEY_0, true);
  f.run();
  EXPECT_FLOAT_EQ(f.glue->zoom(), 1.0F);
  for (int i = 0; i < 12; ++i) {
    f.key(GLFW_KEY_MINUS, true);
    f.key(GLFW_KEY_MINUS, false);
    f.run();
    f.run();
  }
  EXPECT_FLOAT_EQ(f.glue->zoom(), GuiGlue::kMinZoom);
  for (int i = 0; i < 60; ++i) {
    f.key(GLFW_KEY_KP_ADD, true);
    f.key(GLFW_KEY_KP_ADD, false);
    f.run();
    f.run();
  }
  EXPECT_FLOAT_EQ(f.glue->zoom(), GuiGlue::kMaxZoom);
  f.key(GLFW_KEY_LEFT_CONTROL, false);
  f.key(GLFW_KEY_0, true);
  f.run();
  EXPECT_FLOAT_EQ(f.glue->zoom(), GuiGlue::kMaxZoom);  // without Control, 0 is only a key
}

TEST(GuiGlue, ADragStartedByTheUiMovesTheWindow) {
  GlueFixture f;
  f.run([&] { f.glue->start_window_drag(); });
  EXPECT_EQ(f.window.calls, std::vector<std::string>{"drag"});
  f.run();
  EXPECT_EQ(f.window.calls.size(), 1U);
}

// An auto-sized window is hidden in the run it appears in; the run after draws it, unasked.
TEST(GuiGlue, ARunThatDrewSomethingNewIsFollowedByAnother) {
  GlueFixture f;
  bool open = false;
  const auto ui = [&] {
    if (!open) return;
    ImGui::Begin("dialog", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::Text("appears");
    ImGui::End();
  };
  f.run(ui);
  f.run(ui);
  EXPECT_EQ(f.wishes.back(), GuiGlue::kNoRepaint);
  open = true;
  f.run(ui);
  EXPECT_EQ(f.wishes.back(), 0ns);
  f.run(ui);
  EXPECT_EQ(f.wishes.back(), 0ns);
  f.run(ui);
  EXPECT_EQ(f.wishes.back(), GuiGlue::kNoRepaint);
}

TEST(GuiGlue, PaintsOnlyWhatChangedOrWasLost) {
  GlueFixture f;
  f.window.shown = true;
  const auto& gl = window_fakes::inert_gl();
  EXPECT_FALSE(f.glue->paint(f.window, gl));  // nothing ran yet
  f.run();
  EXPECT_TRUE(f.glue->paint(f.window, gl));
  f.run();
  EXPECT_FALSE(f.glue->paint(f.window, gl));
  f.glue->force_next_paint();
  f.run();
  EXPECT_TRUE(f.glue->paint(f.window, gl));
  f.glue->on_window_event(app::window::Resized{1024, 768});
  f.run();
  EXPECT_TRUE(f.glue->paint(f.window, gl));
  f.run([] { ImGui::Text("changed"); });
  EXPECT_TRUE(f.glue->paint(f.window, gl));
  EXPECT_EQ(f.paints, 4);
  EXPECT_EQ(f.window.swaps, 4);
}

}  // namespace
