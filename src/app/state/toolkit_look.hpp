#pragma once

#include "app/state/theme_palette.hpp"

namespace app::state {

// The colours of the GUI toolkit's built-in light and dark looks that the window takes from them.
struct ToolkitLook {
  Rgba label_foreground;  // text of widgets that are not interactive (labels)
  Rgba separator;         // border of widgets that are not interactive (separator lines)
  Rgba hovered_fill;      // weak fill of a hovered widget
  Rgba active_fill;       // weak fill of a pressed widget
  Rgba selection_fill;
  // Weak text (the version line, hint texts): the label foreground at 0.6 of its alpha.
  Rgba weak_text() const;
};

ToolkitLook toolkit_look(bool dark);

}  // namespace app::state
