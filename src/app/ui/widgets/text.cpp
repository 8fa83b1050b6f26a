#include "app/ui/widgets/text.hpp"

#include <cstring>
#include <string>

#include "app/ui/widgets/look.hpp"

namespace app::ui {

FontScope::FontScope(window::GuiGlue& gui, std::string_view family, float size,
                     std::string_view shown) {
  ImGui::PushFont(gui.fonts().font(family, size, shown));
}

ImVec2 text_size(window::GuiGlue& gui, const TextStyle& style, std::string_view text,
                 float wrap_width) {
  FontScope font(gui, style.family, style.size, text);
  return ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap_width);
}

void text(window::GuiGlue& gui, const TextStyle& style, std::string_view text, float wrap_width) {
  FontScope font(gui, style.family, style.size, text);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(style.color));
  if (wrap_width > 0) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (wrap_width > 0) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void centred_text(window::GuiGlue& gui, const TextStyle& style, std::string_view text,
                  float width) {
  FontScope font_scope(gui, style.family, style.size, text);
  ImFont* font = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / font->FontSize;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float line_height = ImGui::GetTextLineHeight();
  const ImU32 color = to_u32(style.color);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  float y = origin.y;
  const char* begin = text.data();
  const char* const end = text.data() + text.size();
  // Lines end at line feeds and where a word would pass the column's width.
  while (begin < end) {
    const char* line_end = font->CalcWordWrapPositionA(scale, begin, end, width);
    if (line_end == begin) ++line_end;
    const char* feed = static_cast<const char*>(memchr(begin, '\n', line_end - begin));
    if (feed) line_end = feed;
    const float line_width = ImGui::CalcTextSize(begin, line_end).x;
    draw_list->AddText(font, ImGui::GetFontSize(), ImVec2(origin.x + (width - line_width) / 2, y),
                       color, begin, line_end);
    y += line_height;
    begin = line_end;
    // The blank or line feed where the line broke belongs to neither line.
    if (begin < end && (*begin == ' ' || *begin == '\n')) ++begin;
  }
  if (text.empty()) y += line_height;
  ImGui::Dummy(ImVec2(width, y - origin.y));
}

Interaction clickable_text(window::GuiGlue& gui, const TextStyle& style, std::string_view text,
                           const char* id) {
  const ImVec2 size = text_size(gui, style, text);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  Interaction result;
  result.clicked = ImGui::InvisibleButton(id, size);
  result.hovered = ImGui::IsItemHovered();
  if (result.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  FontScope font(gui, style.family, style.size, text);
  ImGui::GetWindowDrawList()->AddText(at, to_u32(style.color), text.data(),
                                      text.data() + text.size());
  return result;
}

}  // namespace app::ui
