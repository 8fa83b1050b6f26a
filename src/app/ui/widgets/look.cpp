/*
 * Resets every toolkit colour to the built-in light or dark style, then overrides the text,
 * separator, header and text-selection colours with the look table's colours for the same theme.
 * Applying the built-in style first means switching themes replaces every colour.
 */
#include "app/ui/widgets/look.hpp"

#include "app/state/toolkit_look.hpp"

namespace app::ui {

void apply_toolkit_look(bool dark) {
  if (dark) {
    ImGui::StyleColorsDark();
  } else {
    ImGui::StyleColorsLight();
  }
  const state::ToolkitLook look = state::toolkit_look(dark);
  ImVec4* colors = ImGui::GetStyle().Colors;
  colors[ImGuiCol_Text] = to_vec4(look.label_foreground);
  colors[ImGuiCol_TextDisabled] = to_vec4(look.weak_text());
  colors[ImGuiCol_Separator] = to_vec4(look.separator);
  colors[ImGuiCol_Header] = to_vec4(look.selection_fill);
  colors[ImGuiCol_HeaderHovered] = to_vec4(look.hovered_fill);
  colors[ImGuiCol_HeaderActive] = to_vec4(look.active_fill);
  colors[ImGuiCol_TextSelectedBg] = to_vec4(look.selection_fill);
}

}  // namespace app::ui
