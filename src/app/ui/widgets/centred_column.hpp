#pragma once

#include <imgui.h>

#include <algorithm>

// A column of a dialog whose items are centred: as wide as its widest item, within limits.
namespace app::ui {

inline constexpr float kColumnMinWidth = 300.0F;
inline constexpr float kColumnMaxWidth = 400.0F;

inline float column_width(float widest_item) {
  return std::clamp(widest_item, kColumnMinWidth, kColumnMaxWidth);
}

// The dialogs' button row: (width - `buttons_width`) / 2 of space first when the row is wider
// than the buttons, plus `extra` points.
inline void button_row_indent(float width, float buttons_width, float extra = 0.0F) {
  if (width > buttons_width) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - buttons_width) / 2.0F + extra);
  }
}

}  // namespace app::ui
