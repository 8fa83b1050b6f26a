#pragma once

#include "app/state/theme_palette.hpp"
#include "app/state/ui_state.hpp"
#include "app/window/gui_glue.hpp"

namespace app::ui {

// The window's contents, drawn once per frame inside the full-window panel.
void app_ui(state::UiState& ui, window::GuiGlue& gui, const state::ThemePalette& palette,
            double theme_t);

}  // namespace app::ui
