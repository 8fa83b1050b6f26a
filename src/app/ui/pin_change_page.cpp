/*
 * Draws the PIN-change page: three PIN input rows and a button. Submitting checks the PINs, scans
 * the tokens, preselects the first one and opens the confirmation dialog, which app_ui draws among
 * the dialogs. Each failure instead puts an error in last_status and opens the result dialog.
 */
#include <string>

#include "app/ui/pages.hpp"
#include "app/ui/texts.hpp"
#include "app/ui/widgets/layout.hpp"
#include "app/ui/widgets/look.hpp"
#include "app/ui/widgets/widgets.hpp"
#include "sign_lib/worker_client/client.hpp"

namespace app::ui {
namespace {

using sign_lib::hand_off::WsStatus;

constexpr float kButtonRowWidth = 880.0F;
constexpr float kButtonRightSpace = 250.0F;

void show_result(state::UiState& ui, WsStatus status) {
  ui.last_status = std::move(status);
  ui.result_open = true;
}

// "Pin Değiştir": the checks, then the token scan that opens the confirmation.
void pin_change_submit(state::UiState& ui) {
  // The mismatch check comes first. A new PIN "1234" with a confirmation "1243" reports a mismatch
  // even if the old PIN is "1234".
  if (ui.new_pin.view() != ui.confirm_pin.view()) {
    show_result(ui, WsStatus::error(std::string(texts::kPinMismatch)));
    return;
  }
  if (ui.old_pin.view() == ui.new_pin.view()) {
    show_result(ui, WsStatus::error(std::string(texts::kPinUnchanged)));
    return;
  }
  // A failed scan is treated as an empty token list.
  auto tokens = sign_lib::worker_client::scan_tokens().data.value_or(
      std::vector<sign_lib::protocol::TokenSlotInfo>{});
  if (tokens.empty()) {
    ui.pin_tokens.clear();
    ui.pin_slot.reset();
    show_result(ui, WsStatus::error(std::string(texts::kInsertToken)));
    return;
  }
  // The slot is read before the list is moved away, because tokens.front() cannot be used after
  // the move.
  ui.pin_slot = tokens.front().slot_id;
  ui.pin_tokens = std::move(tokens);
  // The chooser starts folded each time the confirmation opens.
  ui.combo_open = false;
  ui.pin_confirm_open = true;
}

}  // namespace

void pin_change_page(const UiFrame& frame) {
  state::UiState& ui = frame.ui;
  text(frame.gui, {kMulishRegular, 28.0F, frame.palette.plum}, texts::kPinChangeTab);
  space(40);
  pin_input_row(frame.gui, texts::kOldPin, ui.old_pin, ui.old_pin_visible, frame.palette, false,
                ui.dark);
  space(20);
  pin_input_row(frame.gui, texts::kNewPin, ui.new_pin, ui.new_pin_visible, frame.palette, false,
                ui.dark);
  space(20);
  pin_input_row(frame.gui, texts::kConfirmPin, ui.confirm_pin, ui.confirm_pin_visible,
                frame.palette, false, ui.dark);
  space(25);
  // Right to left from the row's end: 250 points, then the button.
  const float left = ImGui::GetCursorScreenPos().x;
  // The button is at least 120 points wide, else the text width plus both frame paddings, measured
  // in the button's own font.
  float button_width = 120.0F;
  {
    FontScope font(frame.gui, kMulishMedium, 16.0F);
    button_width = std::max(button_width, ImGui::CalcTextSize(texts::kChangePinButton.data()).x +
                                              2 * ImGui::GetStyle().FramePadding.x);
  }
  // The button sits at left + 880 - 250 - width; a 120-point button lands at left + 510.
  ImGui::SetCursorScreenPos(ImVec2(left + kButtonRowWidth - kButtonRightSpace - button_width,
                                   ImGui::GetCursorScreenPos().y));
  if (dialog_button(frame.gui, frame.palette, texts::kChangePinButton)) pin_change_submit(ui);
}

}  // namespace app::ui
