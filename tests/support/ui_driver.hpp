#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/pin_hand_off.hpp"
#include "app/ui/fonts_setup.hpp"
#include "support/window_app_fixture.hpp"

// The window's contents without a display: the real frame and GUI over a fake window, input as
// the windowing layer delivers it (pointer moves, one frame per press and per release, typed
// characters).
namespace ui_driver {

// Records the dialog's answers; requests wait until the test says otherwise.
class FakeHandOff final : public app::state::PinHandOff {
 public:
  struct Confirmation {
    app::state::RequestId id;
    std::string pin;
    std::string slot_id;
  };
  std::vector<Confirmation> confirmations;
  std::vector<app::state::RequestId> cancellations;
  std::vector<app::state::RequestId> ended;

  bool confirm(app::state::RequestId id, sign_lib::SecretText pin, std::string slot_id) override {
    confirmations.push_back({id, std::string(pin.view()), std::move(slot_id)});
    ended.push_back(id);
    return true;
  }
  bool cancel(app::state::RequestId id) override {
    cancellations.push_back(id);
    ended.push_back(id);
    return true;
  }
  bool waiting(app::state::RequestId id) const override {
    return std::ranges::find(ended, id) == ended.end();
  }
};

struct UiDriver {
  std::unique_ptr<window_fakes::AppFixture> fixture = window_fakes::app_fixture();
  std::shared_ptr<FakeHandOff> hand_off = std::make_shared<FakeHandOff>();

  UiDriver() {
    app::ui::install_fonts(*fixture->app.gui);
    ui().pin_hand_off = hand_off;
    frames(2);
  }

  app::state::UiState& ui() { return *fixture->app.ui; }
  app::window::GuiGlue& gui() { return *fixture->app.gui; }
  ImGuiContext& context() { return *gui().context(); }

  void frame() { fixture->app.frame(fixture->loop); }
  void frames(int count) {
    for (int i = 0; i < count; ++i) frame();
  }
  void event(const app::window::WindowEvent& event) { gui().on_window_event(event); }

  void move_to(ImVec2 point) {
    event(app::window::CursorMoved{point.x, point.y});
    frame();
  }
  void click(ImVec2 point) {
    move_to(point);
    event(app::window::MouseButton{0, true});
    frame();
    event(app::window::MouseButton{0, false});
    frame();
    frame();
  }
  void type(const std::string& text) {
    for (unsigned char c : text) event(app::window::TextInput{c});
    frame();
  }

  ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }
  // Whether the window was shown in the last frame.
  bool shown(const char* name) {
    app::window::CurrentImGuiContext current(&context());
    ImGuiWindow* found = ImGui::FindWindowByName(name);
    return found && found->Active;
  }

  // The id of an item: its label under the window's id and the ids pushed around it.
  ImGuiID item_id(const char* window_name, std::initializer_list<const char*> path) {
    app::window::CurrentImGuiContext current(&context());
    ImGuiWindow* found = ImGui::FindWindowByName(window_name);
    if (!found) return 0;
    ImGuiID id = found->ID;
    for (const char* part : path) id = ImHashStr(part, 0, id);
    return id;
  }

  // Where the item is: the pointer searches `area` until the item is hovered.
  std::optional<ImVec2> find(ImGuiID id, ImRect area, float step = 6.0F) {
    for (float y = area.Min.y; y <= area.Max.y; y += step) {
      for (float x = area.Min.x; x <= area.Max.x; x += step) {
        move_to(ImVec2(x, y));
        if (context().HoveredIdPreviousFrame == id || context().HoveredId == id) {
          return ImVec2(x, y);
        }
      }
    }
    return std::nullopt;
  }

  // Clicks the item found in the named window (searched within its rectangle).
  bool click_item(const char* window_name, std::initializer_list<const char*> path) {
    const ImGuiID id = item_id(window_name, path);
    ImRect area;
    {
      app::window::CurrentImGuiContext current(&context());
      ImGuiWindow* found = ImGui::FindWindowByName(window_name);
      if (!found) return false;
      area = found->Rect();
    }
    auto at = find(id, area, 8.0F);
    if (!at) return false;
    click(*at);
    return true;
  }

  // Vertices the named window drew in the last frame.
  int vertices(const char* name) {
    app::window::CurrentImGuiContext current(&context());
    ImGuiWindow* found = ImGui::FindWindowByName(name);
    return found && found->Active ? found->DrawList->VtxBuffer.Size : 0;
  }
};

}  // namespace ui_driver
