#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include "app/state/theme_palette.hpp"

// Frames drawn behind their content: fill, border, drop shadow, margins, rounded corners.
namespace app::ui {

struct Margin {
  float left = 0;
  float right = 0;
  float top = 0;
  float bottom = 0;
};

struct FrameLook {
  state::Rgba fill;
  state::Rgba border;
  state::Shadow shadow;
  Margin margin;
  float radius = 0;
};

// The drop shadow of a rectangle: a few stacked rounded rectangles, each larger and fainter.
void draw_shadow(ImDrawList& draw_list, const ImRect& rect, const state::Shadow& shadow,
                 float radius);
// Shadow, fill and 1-point border of a frame.
void draw_frame_background(ImDrawList& draw_list, const ImRect& rect, const FrameLook& look);

// A frame around the items added while it lives, laid out as one item at the cursor.
class Framed {
 public:
  explicit Framed(const FrameLook& look);
  ~Framed() { finish(); }
  Framed(const Framed&) = delete;
  Framed& operator=(const Framed&) = delete;

  // Ends the frame; its outer rectangle.
  ImRect finish();

 private:
  FrameLook look_;
  ImDrawList* draw_list_;
  ImDrawListSplitter splitter_;
  ImVec2 start_;
  ImRect outer_;
  bool finished_ = false;
};

}  // namespace app::ui
