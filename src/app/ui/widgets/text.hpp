#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

#include "app/state/theme_palette.hpp"
#include "app/window/gui_glue.hpp"

// Text in the window's own fonts.
namespace app::ui {

struct TextStyle {
  std::string_view family;
  float size = 13.0F;
  state::Rgba color;
};

// Makes a font current for a scope; the glyphs of `shown`, a text drawn with it, join the font.
class FontScope {
 public:
  FontScope(window::GuiGlue& gui, std::string_view family, float size, std::string_view shown = {});
  ~FontScope() { ImGui::PopFont(); }
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;
};

// A text from outside as the window shows it: without control and bidirectional-control
// characters (NUL among them), and without white space at both ends.
std::string shown_trimmed(std::string_view text);

ImVec2 text_size(window::GuiGlue& gui, const TextStyle& style, std::string_view text,
                 float wrap_width = -1.0F);

// A text item at the cursor; wrapped at `wrap_width` points when given.
void text(window::GuiGlue& gui, const TextStyle& style, std::string_view text,
          float wrap_width = -1.0F);

// The text as it fits in a place `width` points wide and `max_lines` lines high: whole when it
// fits, else cut on a character boundary and ended with "…".
std::string fit_text(window::GuiGlue& gui, const TextStyle& style, std::string_view text,
                     float width, int max_lines);

// A text item whose lines are centred in a column `width` points wide starting at the cursor,
// wrapped at that width.
void centred_text(window::GuiGlue& gui, const TextStyle& style, std::string_view text, float width);

struct Interaction {
  bool hovered = false;
  bool clicked = false;
};

// A text that senses clicks, with the pointing hand while hovered.
Interaction clickable_text(window::GuiGlue& gui, const TextStyle& style, std::string_view text,
                           const char* id);

}  // namespace app::ui
