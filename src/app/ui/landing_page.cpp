/*
 * Draws the landing page at fixed window coordinates: a rounded picture, with an invisible button
 * over it so that dragging the picture moves the window. Below the picture it centres the title, a
 * line of text and the version within a 600-point-wide text box.
 */
#include <imgui_internal.h>

#include <string>

#include "app/state/toolkit_look.hpp"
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
  // The picture is drawn only once it has loaded, but the drag area below is placed either way.
  if (const window::Picture picture = frame.gui.picture("bytes://./icons/vector_art.png")) {
    ImGui::GetWindowDrawList()->AddImageRounded(picture.texture, kPicture.Min, kPicture.Max,
                                                ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE,
                                                kPictureRadius);
  }
  ImGui::SetCursorScreenPos(kPicture.Min);
  ImGui::InvisibleButton("landing_picture", kPicture.GetSize());
  // Dragging starts only while the button is held and the mouse is moving with the left button
  // down.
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
  // The x position is reset to the box's left edge, so the version is centred across the same 600
  // points as the lines above.
  ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
  centred_text(frame.gui, {kMulishRegular, 13.0F, state::toolkit_look(frame.ui.dark).weak_text()},
               version, width);
  ImGui::EndGroup();
}

}  // namespace app::ui
