#include <algorithm>
#include <string>

#include "app/ui/certificate_texts.hpp"
#include "app/ui/pages.hpp"
#include "app/ui/texts.hpp"
#include "app/ui/widgets/dialog_frame.hpp"
#include "app/ui/widgets/layout.hpp"
#include "app/ui/widgets/look.hpp"
#include "app/ui/widgets/widgets.hpp"

namespace app::ui {
namespace {

constexpr float kContentWidth = 320.0F;
constexpr float kButtonInset = 25.0F;
constexpr float kButtonWidth = 120.0F;
constexpr float kLineSize = 14.0F;
constexpr float kHolderSize = 15.0F;
constexpr float kTokenSize = 13.0F;
// The certificates page's token picture at four fifths of its card size.
const ImVec2 kTokenPicture(22.2F, 13.8F);
constexpr float kTokenPictureGap = 7.0F;
constexpr float kHolderTokenGap = 4.0F;
// The block is at least as high as with a two-line holder, so the dialog keeps its size for the
// usual certificates; a longer holder grows it up to this height, and then it scrolls.
constexpr int kHolderLines = 2;
constexpr float kCertificateBlockLimit = 150.0F;

// The certificate whose key signs, with the certificates page's texts for it: the holder, and the
// token beside its picture. Without one, the no-card warning's title.
void signing_certificate_block(const UiFrame& frame,
                               const sign_lib::protocol::CertificateInfo* certificate) {
  const state::ThemePalette& palette = frame.palette;
  text(frame.gui, {kMulishRegular, kLineSize, palette.strong_text()}, texts::kSigningCertificate,
       kContentWidth);
  const TextStyle holder_style{kMulishRegular, kHolderSize,
                               palette.dark ? palette.pink : palette.plum};
  const TextStyle token_style{kMulishRegular, kTokenSize, palette.text};
  const std::string holder =
      certificate ? holder_text(certificate->subject) : std::string(texts::kNoCardTitle);
  const std::string token = certificate ? token_line(*certificate, frame.ui.tokens) : "";
  const float token_indent = kTokenPicture.x + kTokenPictureGap;
  const float token_row = std::max(text_size(frame.gui, token_style, "").y, kTokenPicture.y);
  auto holder_height = [&](float width) {
    return text_size(frame.gui, holder_style, holder, width).y;
  };
  auto content_height = [&](float width) {
    if (token.empty()) return holder_height(width);
    return holder_height(width) + kHolderTokenGap +
           std::max(text_size(frame.gui, token_style, token, width - token_indent).y, token_row);
  };
  const float least = kHolderLines * text_size(frame.gui, holder_style, "").y +
                      (token.empty() ? 0.0F : kHolderTokenGap + token_row);
  float width = kContentWidth;
  if (content_height(width) > kCertificateBlockLimit) width -= ImGui::GetStyle().ScrollbarSize;
  const float height = std::clamp(content_height(width), least, kCertificateBlockLimit);

  ImGui::BeginChild("##certificate", ImVec2(kContentWidth, height));
  const ImVec2 top = ImGui::GetCursorPos();
  text(frame.gui, holder_style, holder, width);
  if (!token.empty()) {
    ImGui::SetCursorPos(ImVec2(top.x, top.y + holder_height(width) + kHolderTokenGap));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (const window::Picture usb = frame.gui.picture(token_picture(frame.ui.dark))) {
      const ImVec2 picture_at(at.x, at.y + (token_row - kTokenPicture.y) / 2);
      ImGui::GetWindowDrawList()->AddImage(
          usb.texture, picture_at,
          ImVec2(picture_at.x + kTokenPicture.x, picture_at.y + kTokenPicture.y));
    }
    ImGui::SetCursorScreenPos(ImVec2(at.x + token_indent, at.y));
    text(frame.gui, token_style, token, width - token_indent);
  }
  ImGui::EndChild();
}

}  // namespace

void open_pin_entry(state::UiState& ui) {
  if (!ui.pin_requests.open_next()) return;
  ui.show_requested = true;
  // The dialog is the one the user sees: an earlier outcome's result dialog closes.
  ui.result_open = false;
  ui.last_status.reset();
}

void pin_entry_dialog(const UiFrame& frame) {
  state::UiState& ui = frame.ui;
  state::PinRequests& requests = ui.pin_requests;
  const state::TakenPinRequest* open = requests.open_request();
  if (!open) return;
  ImGui::SetNextWindowContentSize(ImVec2(kContentWidth, 0.0F));
  DialogFrame dialog(frame.palette, "New Window");
  text(frame.gui, {kMulishRegular, kLineSize, frame.palette.strong_text()},
       std::string(texts::kRequestingPage) + open->request.origin, kContentWidth);
  space(10);
  signing_certificate_block(frame, open->certificate ? &*open->certificate : nullptr);
  space(10);
  // "Onayla" with an empty field gives the keyboard back to the field in the next frame.
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  const ImGuiID refocus = ImGui::GetID("##pin_refocus");
  if (storage.GetBool(refocus)) {
    storage.SetBool(refocus, false);
    ImGui::SetKeyboardFocusHere();
  }
  pin_input_row(frame.gui, texts::kEnterPin, requests.pin_entry(), ui.pin_entry_visible,
                frame.palette, true, ui.dark);
  space(20);
  bool closed = false;
  const float left = ImGui::GetCursorPosX();
  ImGui::SetCursorPosX(left + kButtonInset);
  if (dialog_button(frame.gui, frame.palette, texts::kConfirm)) {
    switch (requests.confirm()) {
      case state::PinRequests::Confirmation::ignored:
        storage.SetBool(refocus, true);
        break;
      case state::PinRequests::Confirmation::no_card:
        ui.no_card_open = true;
        closed = true;
        break;
      case state::PinRequests::Confirmation::handed_over:
        closed = true;
        break;
    }
  }
  ImGui::SameLine();
  ImGui::SetCursorPosX(left + kContentWidth - kButtonInset - kButtonWidth);
  if (dialog_button(frame.gui, frame.palette, texts::kCancel)) {
    requests.cancel();
    closed = true;
  }
  // The toolkit's copies of the typed PIN go with the dialog.
  if (closed) frame.gui.forget_typed_text();
}

}  // namespace app::ui
