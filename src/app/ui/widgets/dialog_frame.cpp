/*
 * Opens a centred dialog window with no title bar in the constructor. In the destructor, it draws
 * the window's shadow, fill and border underneath whatever the caller added in between. The
 * constructor pushes three style variables, begins the window and splits its draw list into two
 * channels, with content going to channel 1. The destructor draws the background into channel 0
 * over the window's final rectangle, merges, ends the window and pops the same three variables, so
 * each object must end within the frame it began in.
 */
#include "app/ui/widgets/dialog_frame.hpp"

#include <imgui_internal.h>

namespace app::ui {
namespace {

constexpr float kMargin = 20.0F;
constexpr float kRadius = 15.0F;

}  // namespace

void raise_current_window() { ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow()); }

DialogFrame::DialogFrame(const state::ThemePalette& palette, const char* window_id)
    : look_{palette.surface, palette.border, palette.shadow, {}, kRadius} {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5F, 0.5F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMargin, kMargin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kRadius);
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoFocusOnAppearing;
  ImGui::Begin(window_id, nullptr, kFlags);
  // Raised on every begin, so a dialog shown after the overlay this frame ends up in front of it.
  raise_current_window();
  // The frame is drawn under the content once the window's size is known.
  draw_list_ = ImGui::GetWindowDrawList();
  splitter_.Split(draw_list_, 2);
  splitter_.SetCurrentChannel(draw_list_, 1);
}

DialogFrame::~DialogFrame() {
  splitter_.SetCurrentChannel(draw_list_, 0);
  // The shadow reaches past the window's rectangle, so clipping is widened to the whole screen
  // while the background is drawn.
  draw_list_->PushClipRectFullScreen();
  draw_frame_background(*draw_list_, ImGui::GetCurrentWindow()->Rect(), look_);
  draw_list_->PopClipRect();
  splitter_.Merge(draw_list_);
  ImGui::End();
  ImGui::PopStyleVar(3);
}

}  // namespace app::ui
