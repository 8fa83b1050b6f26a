#pragma once

#include "app/window/gui_glue.hpp"

namespace app::ui {

// Registers the six embedded families, the glyphs of every text the window shows and the faces
// its pages use.
void install_fonts(window::GuiGlue& gui);

}  // namespace app::ui
