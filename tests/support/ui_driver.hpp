#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/fonts_setup.hpp"
#include "sign_lib/hand_off/pin_hand_off.hpp"
#include "support/window_app_fixture.hpp"

// The window's contents without a display: the real frame and GUI over a fake window, input as
// the windowing layer delivers it (pointer moves, one frame per press and per release, typed
// characters).
namespace ui_driver {

// A page's request as the server registers it while its connection waits.
struct WaitingRequest {
  sign_lib::hand_off::PinHandOff::Registration registration;
  sign_lib::hand_off::RequestId id() const { return registration.id(); }
  // The window's answer: the PIN and slot, a cancellation, or nothing yet.
  std::optional<sign_lib::hand_off::HandOffAnswer> answer() { return registration.take_answer(); }
};

struct UiDriver {
  std::unique_ptr<window_fakes::AppFixture> fixture = window_fakes::app_fixture();

  UiDriver() {
    app::ui::install_fonts(*fixture->app.gui);
    frames(2);
  }

  // A page's request that waits, registered as its connection does, and its notice sent with
  // the slot and the certificate (DER in base64) the page named.
  std::unique_ptr<WaitingRequest> request(const std::string& origin = "https://a.test",
                                          std::optional<std::string> slot_id = std::nullopt,
                                          std::optional<std::string> certificate = std::nullopt) {
    auto waiting = std::make_unique<WaitingRequest>(
        WaitingRequest{fixture->hand_off->register_request([] {})});
    fixture->pin_request_tx.send({waiting->id(), origin, std::move(slot_id), std::move(certificate),
                                  /*hash_size=*/32});
    return waiting;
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
  // A drag with the primary button from `from` over `to`, and the drag calls the window got.
  long drag(ImVec2 from, ImVec2 to) {
    fixture->window->calls.clear();
    move_to(from);
    event(app::window::MouseButton{0, true});
    frame();
    move_to(ImVec2((from.x + to.x) / 2, (from.y + to.y) / 2));
    move_to(to);
    event(app::window::MouseButton{0, false});
    frame();
    return std::ranges::count(fixture->window->calls, "drag");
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

  // The window shown in the last frame named `part`, else the first whose name holds it (a
  // child window's name is its parent's, its own and a number).
  ImGuiWindow* shown_window(std::string_view part) {
    ImGuiWindow* holding = nullptr;
    for (ImGuiWindow* window : context().Windows) {
      if (!window->Active) continue;
      const std::string_view name = window->Name;
      if (name == part) return window;
      if (!holding && name.find(part) != std::string_view::npos) holding = window;
    }
    return holding;
  }

  // Vertices of that window drawn in one colour.
  int vertices_coloured(std::string_view window_part, ImU32 color) {
    ImGuiWindow* window = shown_window(window_part);
    if (!window) return 0;
    return static_cast<int>(
        std::ranges::count_if(window->DrawList->VtxBuffer,
                              [color](const ImDrawVert& vertex) { return vertex.col == color; }));
  }

  // Whether that window drew the glyph in the face: a quad at the glyph's place in the atlas.
  bool draws_glyph(std::string_view window_part, const ImFontGlyph* glyph) {
    ImGuiWindow* window = shown_window(window_part);
    if (!window || !glyph) return false;
    return std::ranges::any_of(window->DrawList->VtxBuffer, [glyph](const ImDrawVert& vertex) {
      return vertex.uv.x == glyph->U0 && vertex.uv.y == glyph->V0;
    });
  }

  // Vertices the named window drew in the last frame.
  int vertices(const char* name) {
    app::window::CurrentImGuiContext current(&context());
    ImGuiWindow* found = ImGui::FindWindowByName(name);
    return found && found->Active ? found->DrawList->VtxBuffer.Size : 0;
  }
};

}  // namespace ui_driver
