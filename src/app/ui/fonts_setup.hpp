#pragma once

#include "app/window/gui_glue.hpp"

namespace app::ui {

// Registers the six embedded families with the fallback font, the glyphs of the window's fixed
// texts and the faces its pages use.
void install_fonts(window::GuiGlue& gui);

}  // namespace app::ui
