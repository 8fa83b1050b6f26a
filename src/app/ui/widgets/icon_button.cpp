/*
 * Draws a picture over `rect` as an invisible button, then restores the cursor so later layout is
 * unaffected. A picture the glue does not provide still leaves a clickable area.
 */
#include "app/ui/widgets/widgets.hpp"

namespace app::ui {

Interaction icon_button_at(window::GuiGlue& gui, std::string_view picture, const ImRect& rect,
                           const char* id) {
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(rect.Min);
  Interaction result;
  result.clicked = ImGui::InvisibleButton(id, rect.GetSize());
  result.hovered = ImGui::IsItemHovered();
  if (result.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (const window::Picture image = gui.picture(picture)) {
    ImGui::GetWindowDrawList()->AddImage(image.texture, rect.Min, rect.Max);
  }
  ImGui::SetCursorScreenPos(cursor);
  return result;
}

}  // namespace app::ui
