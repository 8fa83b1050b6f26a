/*
 * Draws the dialogs' shared push button and returns true on the frame it is clicked. It has a pink
 * fill that turns plum when hovered or pressed, a white 16-point label, a faint border and
 * 12-point rounding. It is at least 120 x 40 points and shows a hand cursor on hover.
 */
#include <algorithm>
#include <string>

#include "app/ui/widgets/look.hpp"
#include "app/ui/widgets/widgets.hpp"

namespace app::ui {
namespace {

const ImVec2 kMinimumSize(120.0F, 40.0F);
constexpr float kRadius = 12.0F;
constexpr state::Rgba kBorder{0, 0, 0, 38};

}  // namespace

bool dialog_button(window::GuiGlue& gui, const state::ThemePalette& palette,
                   std::string_view label) {
  FontScope font(gui, kMulishMedium, 16.0F);
  // ImGui needs a terminated string. The label also serves as the button's ID, so two buttons with
  // the same label in one ID scope share an ID.
  const std::string text(label);
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 text_extent = ImGui::CalcTextSize(text.c_str());
  const ImVec2 size(std::max(kMinimumSize.x, text_extent.x + 2 * padding.x),
                    std::max(kMinimumSize.y, text_extent.y + 2 * padding.y));
  ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(palette.pink));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(palette.plum));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(palette.plum));
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(palette.white));
  ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(kBorder));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, kRadius);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0F);
  const bool clicked = ImGui::Button(text.c_str(), size);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImGui::PopStyleVar(2);
  // These counts match the five colours and two variables pushed above.
  ImGui::PopStyleColor(5);
  return clicked;
}

}  // namespace app::ui
