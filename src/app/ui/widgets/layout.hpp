#pragma once

#include <imgui.h>

// Spacing and rules between items.
namespace app::ui {

// Empty space of `height` points below the last item.
inline void space(float height) { ImGui::Dummy(ImVec2(0.0F, height)); }

// A horizontal rule `width` points long, in the look's separator colour.
inline void separator(float width) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, 1.0F));
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y + 0.5F), ImVec2(at.x + width, at.y + 0.5F),
                                      ImGui::GetColorU32(ImGuiCol_Separator), 1.0F);
}

// The cursor moved right so that an item `item_width` wide sits centred in `width` points from
// `left` (screen x).
inline void centre_next(float left, float width, float item_width) {
  ImGui::SetCursorScreenPos(
      ImVec2(left + (width - item_width) / 2.0F, ImGui::GetCursorScreenPos().y));
}

}  // namespace app::ui
