#include <string>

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

bool still_waiting(const state::UiState& ui, sign_lib::server::RequestId id) {
  return ui.pin_hand_off && ui.pin_hand_off->waiting(id);
}

// "Onayla": the typed PIN and the first listed certificate's slot go to this dialog's request.
// Without a certificate nothing is sent and the no-card warning opens instead.
void pin_entry_confirm(state::UiState& ui) {
  if (!ui.pin_entry_request || !ui.pin_hand_off) return;
  if (ui.certificates.empty()) {
    ui.no_card_open = true;
    return;
  }
  const std::size_t index =
      ui.selected_certificate < ui.certificates.size() ? ui.selected_certificate : 0;
  ui.pin_hand_off->confirm(ui.pin_entry_request->id, ui.pin_entry.secret(),
                           ui.certificates[index].slot_id);
}

// "İptal": this dialog's request ends at once with the cancel error.
void pin_entry_cancel(state::UiState& ui) {
  if (ui.pin_entry_request && ui.pin_hand_off) ui.pin_hand_off->cancel(ui.pin_entry_request->id);
}

}  // namespace

void close_pin_entry(state::UiState& ui, window::GuiGlue& gui) {
  ui.pin_entry_open = false;
  ui.pin_entry_request.reset();
  ui.pin_entry.clear();
  gui.forget_typed_text();
}

void serve_pin_requests(const UiFrame& frame) {
  state::UiState& ui = frame.ui;
  if (ui.pin_entry_open) {
    if (!ui.pin_entry_request || still_waiting(ui, ui.pin_entry_request->id)) return;
    // Its page has gone: the next request's dialog opens in this same frame.
    close_pin_entry(ui, frame.gui);
  }
  while (!ui.pin_requests.empty() && !still_waiting(ui, ui.pin_requests.front().id)) {
    ui.pin_requests.pop_front();
  }
  if (ui.pin_requests.empty()) return;
  ui.pin_entry_request = std::move(ui.pin_requests.front());
  ui.pin_requests.pop_front();
  ui.pin_entry.clear();
  ui.pin_entry_open = true;
  ui.show_requested = true;
}

void pin_entry_dialog(const UiFrame& frame) {
  state::UiState& ui = frame.ui;
  bool close = false;
  ImGui::SetNextWindowContentSize(ImVec2(kContentWidth, 0.0F));
  DialogFrame dialog(frame.palette, "New Window");
  if (ui.pin_entry_request) {
    text(frame.gui, {kMulishRegular, 14.0F, frame.palette.strong_text()},
         std::string(texts::kRequestingPage) + ui.pin_entry_request->origin, kContentWidth);
    space(10);
  }
  pin_input_row(frame.gui, texts::kEnterPin, ui.pin_entry, ui.pin_entry_visible, frame.palette,
                true, ui.dark);
  space(20);
  const float left = ImGui::GetCursorPosX();
  ImGui::SetCursorPosX(left + kButtonInset);
  if (dialog_button(frame.gui, frame.palette, texts::kConfirm)) {
    pin_entry_confirm(ui);
    close = true;
  }
  ImGui::SameLine();
  ImGui::SetCursorPosX(left + kContentWidth - kButtonInset - kButtonWidth);
  if (dialog_button(frame.gui, frame.palette, texts::kCancel)) {
    pin_entry_cancel(ui);
    close = true;
  }
  if (close) close_pin_entry(ui, frame.gui);
}

}  // namespace app::ui
