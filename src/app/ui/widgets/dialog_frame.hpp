#pragma once

#include <imgui.h>

#include "app/state/theme_palette.hpp"
#include "app/ui/widgets/framed.hpp"

namespace app::ui {

// The common look of the modal dialogs: a window without title bar, not collapsible, resizable
// or movable, centred on the screen above the dimming overlay, filled with `surface`, a 1-point
// `border`, the palette's shadow, 20 points of margin and 15-point corners. Only the dialog's
// own buttons close it.
class DialogFrame {
 public:
  DialogFrame(const state::ThemePalette& palette, const char* window_id);
  ~DialogFrame();
  DialogFrame(const DialogFrame&) = delete;
  DialogFrame& operator=(const DialogFrame&) = delete;

 private:
  FrameLook look_;
  ImDrawList* draw_list_ = nullptr;
  ImDrawListSplitter splitter_;
};

// Puts the current window above every window shown before it in this frame.
void raise_current_window();

}  // namespace app::ui
