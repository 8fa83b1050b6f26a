#include <imgui_internal.h>

#include <string>

#include "app/ui/pages.hpp"
#include "app/ui/texts.hpp"
#include "app/ui/widgets/layout.hpp"
#include "app/ui/widgets/look.hpp"
#include "app/ui/widgets/text.hpp"

namespace app::ui {
namespace {

const ImRect kPicture(230, 150, 830, 576);
const ImRect kTextBox(225, 584, 825, 644);
constexpr float kPictureRadius = 10.0F;

}  // namespace

void landing_page(const UiFrame& frame) {
  if (const window::Picture picture = frame.gui.picture("bytes://./icons/vector_art.png")) {
    ImGui::GetWindowDrawList()->AddImageRounded(picture.texture, kPicture.Min, kPicture.Max,
                                                ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE,
                                                kPictureRadius);
  }
  ImGui::SetCursorScreenPos(kPicture.Min);
  ImGui::InvisibleButton("landing_picture", kPicture.GetSize());
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    frame.gui.start_window_drag();
  }

  const float left = kTextBox.Min.x;
  const float width = kTextBox.GetWidth();
  ImGui::SetCursorScreenPos(kTextBox.Min);
  ImGui::BeginGroup();
  centred_text(frame.gui, {kMulishRegular, 24.0F, frame.palette.heading}, texts::kLandingTitle,
               width);
  space(10);
  centred_text(frame.gui, {kMulishRegular, 20.0F, frame.palette.heading}, texts::kLandingLine,
               width);
  space(27);
  const std::string version = std::string(texts::kVersionPrefix) + " " + INKWARDEN_VERSION;
  // The look's weak text: its text colour at 0.6 of its alpha.
  const ImVec4 strong = ImGui::GetStyle().Colors[ImGuiCol_Text];
  const state::Rgba weak_color = state::premultiplied(
      static_cast<std::uint8_t>(strong.x * 255), static_cast<std::uint8_t>(strong.y * 255),
      static_cast<std::uint8_t>(strong.z * 255), static_cast<std::uint8_t>(strong.w * 0.6F * 255));
  ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
  centred_text(frame.gui, {kMulishRegular, 13.0F, weak_color}, version, width);
  ImGui::EndGroup();
}

}  // namespace app::ui
