/*
 * Draws the full-viewport shading window that sits between the pages and the dialogs. The window
 * has no background, takes no focus or navigation, and is not brought forward by clicks. Its draw
 * list gets one translucent black rounded rectangle the size of the viewport.
 */
#include "app/ui/widgets/dialog_frame.hpp"
#include "app/ui/widgets/widgets.hpp"

namespace app::ui {
namespace {

constexpr ImU32 kShade = IM_COL32(0, 0, 0, 100);
constexpr float kRadius = 25.0F;

}  // namespace

void draw_popup_overlay() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Placed at the origin and sized to the viewport every frame, so it follows window resizes.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
      ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  ImGui::Begin("popup_overlay", nullptr, kFlags);
  // One layer over the pages and under every dialog: raised only when first shown this frame.
  if (ImGui::GetCurrentWindow()->BeginCount == 1) raise_current_window();
  const ImVec2 origin = ImGui::GetWindowPos();
  ImGui::GetWindowDrawList()->AddRectFilled(
      origin, ImVec2(origin.x + viewport->Size.x, origin.y + viewport->Size.y), kShade, kRadius);
  ImGui::End();
  ImGui::PopStyleVar(2);
}

}  // namespace app::ui
