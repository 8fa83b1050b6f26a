/*
 * Draws rounded frames with layered drop shadows behind content that is laid out first. `Framed`
 * splits the window's draw list into two channels and sends content to the front one. It nests two
 * groups so the inner one starts inset by the margins. `finish` closes the groups, reads the outer
 * rectangle and paints the background into the back channel before merging. The destructor calls
 * `finish`, and only the first call does work, so calling it early to read the rectangle is
 * allowed.
 */
#include "app/ui/widgets/framed.hpp"

#include <algorithm>

#include "app/ui/widgets/look.hpp"

namespace app::ui {

void draw_shadow(ImDrawList& draw_list, const ImRect& rect, const state::Shadow& shadow,
                 float radius) {
  if (shadow.color.a == 0) return;
  const ImVec2 offset(shadow.offset_x, shadow.offset_y);
  // At least one layer, so a blur of 0 still draws a single hard-edged copy.
  const int layers = std::max<int>(shadow.blur, 1);
  const ImVec4 color = to_vec4(shadow.color);
  // Outermost and faintest first; the layers add up to the shadow's colour in the middle.
  for (int layer = layers; layer >= 1; --layer) {
    // Each layer grows by the spread plus its share of the blur; with blur 4 and spread 0 the four
    // layers grow by 3.5, 2.5, 1.5 and 0.5 points.
    const float grow = shadow.spread + shadow.blur * (layer - 0.5F) / layers;
    ImVec4 faded = color;
    faded.w = color.w / layers;
    draw_list.AddRectFilled(ImVec2(rect.Min.x + offset.x - grow, rect.Min.y + offset.y - grow),
                            ImVec2(rect.Max.x + offset.x + grow, rect.Max.y + offset.y + grow),
                            ImGui::ColorConvertFloat4ToU32(faded), radius + grow);
  }
}

void draw_frame_background(ImDrawList& draw_list, const ImRect& rect, const FrameLook& look) {
  draw_shadow(draw_list, rect, look.shadow, look.radius);
  draw_list.AddRectFilled(rect.Min, rect.Max, to_u32(look.fill), look.radius);
  if (look.border.a > 0) {
    draw_list.AddRect(rect.Min, rect.Max, to_u32(look.border), look.radius, 0, 1.0F);
  }
}

Framed::Framed(const FrameLook& look)
    : look_(look), draw_list_(ImGui::GetWindowDrawList()), start_(ImGui::GetCursorScreenPos()) {
  splitter_.Split(draw_list_, 2);
  splitter_.SetCurrentChannel(draw_list_, 1);
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(start_.x + look.margin.left, start_.y + look.margin.top));
  ImGui::BeginGroup();
}

ImRect Framed::finish() {
  // A second call returns the first call's rectangle without ending any group again.
  if (finished_) return outer_;
  finished_ = true;
  ImGui::EndGroup();
  const ImVec2 inner_max = ImGui::GetItemRectMax();
  // A zero-sized item at the far corner stretches the outer group over the margins.
  ImGui::SetCursorScreenPos(
      ImVec2(inner_max.x + look_.margin.right, inner_max.y + look_.margin.bottom));
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::EndGroup();
  outer_ = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  splitter_.SetCurrentChannel(draw_list_, 0);
  draw_list_->PushClipRectFullScreen();
  draw_frame_background(*draw_list_, outer_, look_);
  draw_list_->PopClipRect();
  splitter_.Merge(draw_list_);
  return outer_;
}

}  // namespace app::ui
