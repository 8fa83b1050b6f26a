/*
 * An overlappable invisible button over `rect`; dragging it with the left button asks the glue to
 * start moving the window.
 */
#include "app/ui/widgets/widgets.hpp"

namespace app::ui {

void drag_surface(window::GuiGlue& gui, const char* id, const ImRect& rect) {
  ImGui::SetCursorScreenPos(rect.Min);
  ImGui::InvisibleButton(id, rect.GetSize(), ImGuiButtonFlags_AllowItemOverlap);
  ImGui::SetItemAllowOverlap();
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    gui.start_window_drag();
  }
}

}  // namespace app::ui
