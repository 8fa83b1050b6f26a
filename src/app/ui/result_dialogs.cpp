/*
 * Draws the result dialog and the no-card warning through one shared body: a picture, a bold
 * title, a separator, a message and a centred "Tamam" button. The column is as wide as the wider
 * of title and message, kept between 300 and 400 points. result_look turns the last hand-off
 * status into title, picture, colour and message. The two public functions fill a DialogTexts and
 * clear their own open flag in UiState when message_dialog reports the click.
 */
#include <string>

#include "app/ui/pages.hpp"
#include "app/ui/texts.hpp"
#include "app/ui/widgets/centred_column.hpp"
#include "app/ui/widgets/dialog_frame.hpp"
#include "app/ui/widgets/layout.hpp"
#include "app/ui/widgets/look.hpp"
#include "app/ui/widgets/widgets.hpp"

namespace app::ui {
namespace {

using sign_lib::hand_off::WsStatus;

constexpr std::string_view kCheckPicture = "bytes://./icons/green_square_check.svg";
constexpr std::string_view kErrorPicture = "bytes://./icons/error_icon_zvr.svg";
constexpr float kPictureLimit = 48.0F;

struct DialogTexts {
  std::string_view picture;
  TextStyle title_style;
  std::string_view title;
  TextStyle message_style;
  std::string_view message;
};

// The picture, at most 48 x 48 points, centred in the column.
void centred_picture(window::GuiGlue& gui, std::string_view address, float width) {
  const window::Picture picture = gui.picture(address);
  // Without a loaded picture the same 48 x 48 box is still reserved, so the texts below sit where
  // they would with it.
  ImVec2 size = picture ? picture.size : ImVec2(kPictureLimit, kPictureLimit);
  // Shrinks to fit and never enlarges: a 96 x 64 picture gives min(1, 0.5, 0.75) = 0.5 and is
  // drawn at 48 x 32.
  const float shrink = std::min({1.0F, kPictureLimit / size.x, kPictureLimit / size.y});
  size = ImVec2(size.x * shrink, size.y * shrink);
  centre_next(ImGui::GetCursorScreenPos().x, width, size.x);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Dummy reserves the box and advances the cursor; the picture is then drawn into it at the
  // position taken after centring.
  ImGui::Dummy(size);
  if (picture) {
    ImGui::GetWindowDrawList()->AddImage(picture.texture, at, ImVec2(at.x + size.x, at.y + size.y));
  }
}

// "Tamam", centred: true on a click.
bool ok_button_row(const UiFrame& frame, float width) {
  // A column 300 points wide starts the button (300 - 150) / 2 + 14 = 89 points in.
  button_row_indent(width, 150.0F, 14.0F);
  return dialog_button(frame.gui, frame.palette, texts::kOk);
}

// The common body of the result dialog and the no-card warning; true when "Tamam" was clicked.
bool message_dialog(const UiFrame& frame, const char* window_id, const DialogTexts& content) {
  // Both texts are measured unwrapped, before the frame opens, so the column fits the longer line
  // up to the cap.
  const float width =
      column_width(std::max(text_size(frame.gui, content.title_style, content.title).x,
                            text_size(frame.gui, content.message_style, content.message).x));
  DialogFrame dialog(frame.palette, window_id);
  ImGui::BeginGroup();
  const float left = ImGui::GetCursorScreenPos().x;
  space(10);
  centred_picture(frame.gui, content.picture, width);
  // Back to the column's left edge, since centre_next moved the cursor for the picture.
  ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
  space(10);
  centred_text(frame.gui, content.title_style, content.title, width);
  space(10);
  separator(width);
  space(10);
  centred_text(frame.gui, content.message_style, content.message, width);
  space(30);
  const bool ok = ok_button_row(frame, width);
  space(5);
  ImGui::EndGroup();
  return ok;
}

}  // namespace

// No status yet gives the info title with no message. A failure uses the theme's pink or plum, and
// a success uses a fixed green.
ResultLook result_look(const std::optional<WsStatus>& status, const state::ThemePalette& palette) {
  if (!status) return {texts::kInfoTitle, kCheckPicture, palette.heading, {}};
  if (status->kind == WsStatus::Kind::Success) {
    return {texts::kSuccessTitle, kCheckPicture, hex(0x12A87A), status->text};
  }
  return {texts::kFailureTitle, kErrorPicture, palette.dark ? palette.pink : palette.plum,
          status->text};
}

void result_dialog(const UiFrame& frame) {
  state::UiState& ui = frame.ui;
  const ResultLook look = result_look(ui.last_status, frame.palette);
  const DialogTexts content{look.picture,
                            {kMulishBold, 22.0F, look.title_color},
                            look.title,
                            {kMulishRegular, 16.0F, frame.palette.heading},
                            look.message};
  // Until "Tamam" is clicked nothing changes, so the dialog is drawn again next frame. The click
  // also drops the status, so a reopened dialog would show the info look.
  if (message_dialog(frame, "Result Window", content)) {
    ui.result_open = false;
    ui.last_status.reset();
  }
}

void no_card_dialog(const UiFrame& frame) {
  const state::ThemePalette& palette = frame.palette;
  const DialogTexts content{kErrorPicture,
                            {kMulishBold, 22.0F, palette.heading},
                            texts::kNoCardTitle,
                            {kMulishRegular, 16.0F, palette.strong_text()},
                            texts::kNoCardText};
  if (message_dialog(frame, "No Card Warning", content)) frame.ui.no_card_open = false;
}

}  // namespace app::ui
