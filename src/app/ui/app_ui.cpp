#include "app/ui/app_ui.hpp"

namespace app::ui {

void app_ui(state::UiState&, window::GuiGlue&, const state::ThemePalette&, double) {}

}  // namespace app::ui
