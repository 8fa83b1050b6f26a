/*
 * Draws one frame of the window: the update dialog when one is pending and open, then the look,
 * background, title bar, logo, navigation and current page, and the dialogs last so they lie over
 * the page. Each step gets the same UiFrame and changes UiState directly. open_pin_entry runs
 * between the page and the dialogs, so a request it opens is drawn in the same frame.
 */
#include "app/ui/app_ui.hpp"

#include "app/ui/pages.hpp"
#include "app/ui/shell.hpp"
#include "app/ui/update_dialog.hpp"
#include "app/ui/widgets/widgets.hpp"

namespace app::ui {
namespace {

const ImVec2 kPageArea(90, 125);

// Each page gets its own ID scope, so equal widget IDs on different pages never clash. The landing
// page falls through to the default.
const char* page_id(state::Page page) {
  switch (page) {
    case state::Page::certificates:
      return "Sertifikalar_page";
    case state::Page::pin_change:
      return "Pin_degistirme";
    case state::Page::landing:
      break;
  }
  return "Login_page";
}

void page(const UiFrame& frame) {
  ImGui::SetCursorScreenPos(kPageArea);
  ImGui::PushID(page_id(frame.ui.page));
  ImGui::BeginGroup();
  switch (frame.ui.page) {
    case state::Page::landing:
      landing_page(frame);
      break;
    case state::Page::certificates:
      certificates_page(frame);
      break;
    case state::Page::pin_change:
      pin_change_page(frame);
      break;
  }
  ImGui::EndGroup();
  ImGui::PopID();
}

void dialogs(const UiFrame& frame) {
  state::UiState& ui = frame.ui;
  // The no-card dialog shows only while the certificate list is empty, even when its flag is set.
  const bool no_card_shown = ui.certificates.empty() && ui.no_card_open;
  const bool pin_entry_open = ui.pin_requests.pin_entry_open();
  if (pin_entry_open || ui.result_open || ui.no_card_open || ui.pin_confirm_open) {
    draw_popup_overlay();
  }
  // The PIN-entry dialog over an outcome that came while it was open.
  if (ui.result_open) {
    draw_popup_overlay();
    result_dialog(frame);
  }
  if (pin_entry_open) {
    draw_popup_overlay();
    pin_entry_dialog(frame);
  }
  if (no_card_shown) {
    draw_popup_overlay();
    no_card_dialog(frame);
  }
  // Closing the confirmation also folds its token chooser, so it opens closed next time.
  if (ui.pin_confirm_open && pin_change_confirm_dialog(frame)) {
    ui.pin_confirm_open = false;
    ui.combo_open = false;
  }
}

}  // namespace

void app_ui(state::UiState& ui, window::GuiGlue& gui, const state::ThemePalette& palette,
            double theme_t) {
  const UiFrame frame{ui, gui, palette};
  if (ui.update_open && ui.pending_update) {
    draw_popup_overlay();
    if (update_dialog(frame, *ui.pending_update)) ui.update_open = false;
  }
  apply_global_look();
  background(frame, theme_t);
  title_buttons(frame);
  title_bar(frame);
  logo(frame);
  navigation(frame);
  page(frame);
  open_pin_entry(ui);
  dialogs(frame);
}

}  // namespace app::ui
