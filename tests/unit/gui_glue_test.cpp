// The GUI toolkit's glue without a display: input gathered between runs, keyboard zoom, window
// commands from the UI code, paint skipping, and no settings file.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>

#include "support/process.hpp"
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

// A key as the window reports it: the key (a US key position), then the character it types
// with the modifiers held, then its release.
struct Stroke {
  int key;
  char32_t typed;  // 0: none
};

void press(GlueFixture& f, Stroke stroke, int modifiers = GLFW_MOD_CONTROL) {
  f.glue->on_window_event(app::window::Key{stroke.key, true, modifiers});
  if (stroke.typed) f.glue->on_window_event(app::window::TextInput{stroke.typed, modifiers});
  f.glue->on_window_event(app::window::Key{stroke.key, false, modifiers});
  f.run();
  f.run();
}

// Zoom follows the typed characters: on Turkish Q "-" lies on the US "=" key, "*" on the US "-"
// key, "+" is Shift with 4 and "=" Shift with 0.
TEST(GuiGlue, KeyboardZoomFollowsTheTypedCharacters) {
  const struct {
    const char* name;
    Stroke stroke;
    int modifiers;
    float zoom;  // from 1.0
  } cases[] = {
      {"US =", {GLFW_KEY_EQUAL, U'='}, GLFW_MOD_CONTROL, 1.1F},
      {"US +", {GLFW_KEY_EQUAL, U'+'}, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT, 1.1F},
      {"US -", {GLFW_KEY_MINUS, U'-'}, GLFW_MOD_CONTROL, 0.9F},
      {"TR -", {GLFW_KEY_EQUAL, U'-'}, GLFW_MOD_CONTROL, 0.9F},
      {"TR *", {GLFW_KEY_MINUS, U'*'}, GLFW_MOD_CONTROL, 1.0F},
      {"TR +", {GLFW_KEY_4, U'+'}, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT, 1.1F},
      {"TR =", {GLFW_KEY_0, U'='}, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT, 1.1F},
      {"keypad +", {GLFW_KEY_KP_ADD, U'+'}, GLFW_MOD_CONTROL, 1.1F},
      {"keypad -", {GLFW_KEY_KP_SUBTRACT, U'-'}, GLFW_MOD_CONTROL, 0.9F},
      {"no Control", {GLFW_KEY_EQUAL, U'='}, 0, 1.0F},
  };
  for (const auto& c : cases) {
    GlueFixture f;
    f.glue->on_window_event(app::window::Key{GLFW_KEY_LEFT_CONTROL, true, 0});
    press(f, c.stroke, c.modifiers);
    EXPECT_FLOAT_EQ(f.glue->zoom(), c.zoom) << c.name;
  }
}

TEST(GuiGlue, KeyboardZoomResetsAndStaysWithinLimits) {
  for (const Stroke reset : {Stroke{GLFW_KEY_0, U'0'}, Stroke{GLFW_KEY_KP_0, U'0'},
                             Stroke{GLFW_KEY_KP_0, 0}}) {  // the keypad's 0 without Num Lock
    GlueFixture f;
    f.glue->on_window_event(app::window::Key{GLFW_KEY_LEFT_CONTROL, true, 0});
    for (int i = 0; i < 3; ++i) press(f, {GLFW_KEY_EQUAL, U'='});
    EXPECT_FLOAT_EQ(f.glue->zoom(), 1.3F);
    EXPECT_FLOAT_EQ(f.glue->pixels_per_point(), 1.3F);
    press(f, reset);
    EXPECT_FLOAT_EQ(f.glue->zoom(), 1.0F);
  }
  GlueFixture f;
  f.glue->on_window_event(app::window::Key{GLFW_KEY_LEFT_CONTROL, true, 0});
  for (int i = 0; i < 12; ++i) press(f, {GLFW_KEY_MINUS, U'-'});
  EXPECT_FLOAT_EQ(f.glue->zoom(), GuiGlue::kMinZoom);
  for (int i = 0; i < 60; ++i) press(f, {GLFW_KEY_KP_ADD, U'+'});
  EXPECT_FLOAT_EQ(f.glue->zoom(), GuiGlue::kMaxZoom);
}

TEST(GuiGlue, CharactersTypedWithoutControlOrAltAreText) {
  GlueFixture f;
  std::string typed;
  const auto ui = [&] {
    for (ImWchar c : ImGui::GetIO().InputQueueCharacters) typed += static_cast<char>(c);
  };
  for (const auto& [c, modifiers] : {std::pair{U'0', 0},
                                     {U'+', GLFW_MOD_SHIFT},
                                     {U'a', GLFW_MOD_ALT},
                                     {U'-', GLFW_MOD_CONTROL},
                                     {U'=', 0}}) {
    f.glue->on_window_event(app::window::TextInput{c, modifiers});
  }
  f.run(ui);
  EXPECT_EQ(typed, "0+=");
  EXPECT_FLOAT_EQ(f.glue->zoom(), 0.9F);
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

// The toolkit would keep its windows' places in "imgui.ini" in the working folder.
TEST(GuiGlue, WritesNoSettingsFile) {
  test_support::TempDir folder("inkwarden-glue-cwd");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  {
    GlueFixture f;
    const auto ui = [] {
      ImGui::Begin("moved");
      ImGui::SetWindowPos(ImVec2(40, 40));
      ImGui::End();
    };
    f.run(ui);
    f.run(ui);
  }
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
