#pragma once

#include "app/window/gui_glue.hpp"

namespace app::ui {

// Registers the six embedded families and DejaVu Sans (the fallback font, also a family of its
// own), the glyphs of the window's fixed texts and the faces its pages use.
void install_fonts(window::GuiGlue& gui);

}  // namespace app::ui
