#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

#include "app/state/pin_text.hpp"
#include "app/state/theme_palette.hpp"
#include "app/ui/widgets/text.hpp"
#include "app/window/gui_glue.hpp"
#include "sign_lib/protocol/protocol.hpp"

// Widgets that several pages and dialogs share.
namespace app::ui {

// A picture stretched over `rect` that senses clicks under `id` within the current window, with
// the pointing hand while hovered.
Interaction icon_button_at(window::GuiGlue& gui, std::string_view picture, const ImRect& rect,
                           const char* id);

// A surface under other items that moves the window when a drag starts on it.
void drag_surface(window::GuiGlue& gui, const char* id, const ImRect& rect);

// The button of all dialogs and pages: "Mulish-Medium" 16 in `white`, at least 120 x 40, 12-point
// corners, a faint border, `pink` at rest and `plum` while hovered or pressed. True on a click.
bool dialog_button(window::GuiGlue& gui, const state::ThemePalette& palette,
                   std::string_view label);

// The eye of a PIN field: its picture and tint.
struct EyeIcon {
  std::string_view picture;
  state::Rgba tint;
};
EyeIcon eye_icon_image(bool dark, const state::ThemePalette& palette, bool eye);

// A labelled PIN field with its eye toggle; `eye_first` false is the page form (a 300-point
// field, then the eye), true the dialog form (the eye at the right end of the full width).
void pin_input_row(window::GuiGlue& gui, std::string_view label, state::PinText& pin, bool& eye,
                   const state::ThemePalette& palette, bool eye_first, bool dark);

// The name under which a token is offered: holder, label or "Slot N", with its id number.
std::string certificate_slot_label(const sign_lib::protocol::TokenSlotInfo& token);

// Darkens the whole window once more and takes every click beneath the dialogs.
void draw_popup_overlay();

}  // namespace app::ui
