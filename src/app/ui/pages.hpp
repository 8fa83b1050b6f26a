#pragma once

#include <optional>
#include <string_view>

#include "app/state/theme_palette.hpp"
#include "app/state/ui_state.hpp"
#include "app/window/gui_glue.hpp"

// The pages and dialogs that app_ui shows.
namespace app::ui {

// What every page and dialog draws with.
struct UiFrame {
  state::UiState& ui;
  window::GuiGlue& gui;
  const state::ThemePalette& palette;
};

void landing_page(const UiFrame& frame);
void certificates_page(const UiFrame& frame);
void pin_change_page(const UiFrame& frame);

// What the result dialog shows for the last outcome.
struct ResultLook {
  std::string_view title;
  std::string_view picture;
  state::Rgba title_color;
  std::string_view message;
};
ResultLook result_look(const std::optional<sign_lib::hand_off::WsStatus>& status,
                       const state::ThemePalette& palette);

void pin_entry_dialog(const UiFrame& frame);
void result_dialog(const UiFrame& frame);
void no_card_dialog(const UiFrame& frame);
// Reports whether the confirmation was closed ("Değiştir" or "Vazgeç").
bool pin_change_confirm_dialog(const UiFrame& frame);

// Opens the PIN-entry dialog for the oldest waiting request when none is open, in front of the
// window and of an earlier outcome.
void open_pin_entry(state::UiState& ui);

}  // namespace app::ui
