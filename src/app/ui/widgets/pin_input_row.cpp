/*
 * Builds the PIN row: a label, a framed field that edits the PIN's own buffer, and an eye toggle
 * between masked and shown text. `Framed` sizes the frame to the field plus margins. In the page
 * form the eye sits outside the frame; in the dialog form it sits inside beside a narrowed field.
 * Focus is read straight after the field and drawn as an accent outline over the finished frame.
 */
#include <string>

#include "app/ui/widgets/framed.hpp"
#include "app/ui/widgets/look.hpp"
#include "app/ui/widgets/widgets.hpp"

namespace app::ui {
namespace {

constexpr float kLabelSize = 15.0F;
constexpr float kFieldFontSize = 25.0F;
const ImVec2 kPageFieldSize(300.0F, 40.0F);
constexpr float kEyeSize = 24.0F;
constexpr float kGap = 5.0F;
constexpr float kFrameRadius = 15.0F;
constexpr Margin kFieldMargin{10.0F, 10.0F, 5.0F, 5.0F};

// The field writes into the PIN's own buffer and grows it through this callback, so no copy of
// the typed text is left in storage the window does not wipe.
int grow_pin_buffer(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* pin = static_cast<state::PinText*>(data->UserData);
    pin->grow(static_cast<std::size_t>(data->BufSize));
    // The pointer is read again after growing, since the toolkit must write into whatever storage
    // the PIN now holds.
    data->Buf = pin->buffer();
  }
  return 0;
}

// The masked or shown field, `width` by `height` points, with no frame of its own.
void pin_field(window::GuiGlue& gui, state::PinText& pin, bool eye,
               const state::ThemePalette& palette, float width, float height) {
  FontScope font(gui, kMulishRegular, kFieldFontSize);
  // Vertical padding centres the line in the field: a 25-point font in a 40-point height gets 7.5
  // points above and below, and never less than zero.
  const float padding_y = std::max(0.0F, (height - ImGui::GetFontSize()) / 2);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0F, padding_y));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0F);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(palette.plum));
  ImGui::SetNextItemWidth(width);
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize;
  if (!eye) flags |= ImGuiInputTextFlags_Password;
  char* buffer = pin.buffer();  // made on first use, before its size is read
  const bool held_text = !pin.empty();
  ImGui::InputTextWithHint("##pin", "******", buffer, pin.capacity(), flags, grow_pin_buffer, &pin);
  pin.take_length();
  // Only the change from holding text to empty reaches the glue, not every frame an empty field is
  // shown.
  if (held_text && pin.empty()) gui.forget_emptied_field();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(2);
}

void eye_button(window::GuiGlue& gui, const state::ThemePalette& palette, bool& eye, bool dark) {
  const EyeIcon icon = eye_icon_image(dark, palette, eye);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // A click flips the caller's flag; the icon was already chosen above, so the new picture appears
  // next frame.
  if (ImGui::InvisibleButton("##eye", ImVec2(kEyeSize, kEyeSize))) eye = !eye;
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (const window::Picture picture = gui.picture(icon.picture)) {
    ImGui::GetWindowDrawList()->AddImage(picture.texture, at,
                                         ImVec2(at.x + kEyeSize, at.y + kEyeSize), ImVec2(0, 0),
                                         ImVec2(1, 1), to_u32(icon.tint));
  }
}

}  // namespace

EyeIcon eye_icon_image(bool dark, const state::ThemePalette& palette, bool eye) {
  std::string_view picture;
  if (eye) {
    picture =
        dark ? "bytes://./icons/mdi_eye-offlight_zvr.svg" : "bytes://./icons/mdi_eye-off_zvr.svg";
  } else {
    picture = dark ? "bytes://./icons/mdi_eyelight_zvr.svg" : "bytes://./icons/mdi_eye_zvr.svg";
  }
  return {picture, dark ? palette.pink : palette.plum};
}

void pin_input_row(window::GuiGlue& gui, std::string_view label, state::PinText& pin, bool& eye,
                   const state::ThemePalette& palette, bool eye_first, bool dark) {
  // The label's bytes scope the IDs, so rows with different labels keep separate "##pin" and
  // "##eye" items.
  ImGui::PushID(label.data(), label.data() + label.size());
  ImGui::Dummy(ImVec2(kGap, 0));
  ImGui::SameLine(0, 0);
  text(gui, {kDejaVuSans, kLabelSize, palette.strong_text()}, label);
  ImGui::Dummy(ImVec2(0, kGap));

  const FrameLook look{palette.surface_alt, palette.border, palette.shadow, kFieldMargin,
                       kFrameRadius};
  const float row_y = ImGui::GetCursorPosY();
  const float frame_height = kPageFieldSize.y + kFieldMargin.top + kFieldMargin.bottom;
  ImRect frame;
  bool active = false;
  if (!eye_first) {
    {
      Framed framed(look);
      pin_field(gui, pin, eye, palette, kPageFieldSize.x, kPageFieldSize.y);
      active = ImGui::IsItemActive();
      // Ending the frame inside this block lets the eye follow on the same line, outside the
      // frame.
      frame = framed.finish();
    }
    ImGui::SameLine(0, kGap);
    // Centres the 24-point eye on the 50-point frame: (50 - 24) / 2 = 13 points below the row's
    // top.
    ImGui::SetCursorPosY(row_y + (frame_height - kEyeSize) / 2);
    eye_button(gui, palette, eye, dark);
  } else {
    // Margins come off the available width, then the eye and gap come off the field: a 400-point
    // region gives 400 - 20 - 24 - 5 = 351 points.
    const float inner_width =
        ImGui::GetContentRegionAvail().x - kFieldMargin.left - kFieldMargin.right;
    Framed framed(look);
    pin_field(gui, pin, eye, palette, inner_width - kEyeSize - kGap, kPageFieldSize.y);
    active = ImGui::IsItemActive();
    ImGui::SameLine(0, kGap);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kPageFieldSize.y - kEyeSize) / 2);
    eye_button(gui, palette, eye, dark);
    frame = framed.finish();
  }
  // The focused field's outline.
  if (active) {
    // Drawn after the frame's channels are merged, so the outline lies over the frame's own
    // border.
    ImGui::GetWindowDrawList()->AddRect(frame.Min, frame.Max, to_u32(palette.accent), kFrameRadius,
                                        0, 1.0F);
  }
  ImGui::PopID();
}

}  // namespace app::ui
