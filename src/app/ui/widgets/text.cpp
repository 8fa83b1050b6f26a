/*
 * Measures and draws text in fonts the glue provides for the exact characters shown, each call
 * making its font current only for its own work. `text_size` and `text` use the toolkit's layout.
 * `fit_text` shortens a text to a width and line count with an ellipsis, by binary search over
 * character boundaries. `centred_text` lays out its own wrapped lines so each can be centred.
 * `clickable_text` pairs an invisible button with text drawn at the same spot.
 */
#include "app/ui/widgets/text.hpp"

#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/ui/widgets/look.hpp"
#include "sign_lib/common/text.hpp"

namespace app::ui {

FontScope::FontScope(window::GuiGlue& gui, std::string_view family, float size,
                     std::string_view shown) {
  ImGui::PushFont(gui.fonts().font(family, size, shown));
}

std::string shown_trimmed(std::string_view text) {
  return std::string(sign_lib::text::trim_unicode(sign_lib::text::shown_text(text)));
}

ImVec2 text_size(window::GuiGlue& gui, const TextStyle& style, std::string_view text,
                 float wrap_width) {
  FontScope font(gui, style.family, style.size, text);
  return ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap_width);
}

void text(window::GuiGlue& gui, const TextStyle& style, std::string_view text, float wrap_width) {
  FontScope font(gui, style.family, style.size, text);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(style.color));
  // The wrap position is window-relative, hence the cursor's x plus the width.
  if (wrap_width > 0) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (wrap_width > 0) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

std::string fit_text(window::GuiGlue& gui, const TextStyle& style, std::string_view text,
                     float width, int max_lines) {
  // The character boundaries, at most one character per point of the place's lines: marks that
  // take no width do not pile up without end.
  const auto most = static_cast<std::size_t>(std::max(width, 1.0F)) *
                    static_cast<std::size_t>(std::max(max_lines, 1));
  std::vector<std::size_t> ends = {0};
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* at = begin; at < end && ends.size() <= most;) {
    unsigned int c = 0;
    // At least one byte per step, so a malformed UTF-8 sequence cannot stall the loop.
    at += std::max(ImTextCharFromUtf8(&c, at, end), 1);
    ends.push_back(static_cast<std::size_t>(std::min(at, end) - begin));
  }
  // Only characters that may show join the font.
  FontScope font(gui, style.family, style.size, text.substr(0, ends.back()));
  const float line_height = ImGui::GetTextLineHeight();
  auto fits = [&](std::string_view candidate) {
    const float height =
        ImGui::CalcTextSize(candidate.data(), candidate.data() + candidate.size(), false, width).y;
    // Lines are counted as rounded height over line height, so small differences in spacing do not
    // count as an extra line.
    return std::lround(height / line_height) <= max_lines;
  };
  // The text is returned whole only when every character was scanned; a text cut short by the cap
  // always gets the ellipsis.
  if (ends.back() == text.size() && fits(text)) return std::string(text);
  // The longest run of whole characters that fits together with the ellipsis.
  auto cut = [&](std::size_t count) {
    std::string_view kept = text.substr(0, ends[count]);
    while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
    return std::string(kept) + std::string(sign_lib::text::kEllipsis);
  };
  std::size_t low = 0;
  std::size_t high = ends.size() - 1;
  // `high` is the largest count tried: all scanned characters, or one fewer when they are the
  // whole text, which is already known not to fit.
  if (ends.back() == text.size()) --high;  // the whole text does not fit
  while (low < high) {
    // Rounding up makes `low = middle` always advance; with low 0 and high 1 it tries 1, and a
    // miss sets high to 0.
    const std::size_t middle = (low + high + 1) / 2;
    if (fits(cut(middle))) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  // When no count fits, `low` stays 0 and the result is the ellipsis alone.
  return cut(low);
}

void centred_text(window::GuiGlue& gui, const TextStyle& style, std::string_view text,
                  float width) {
  FontScope font_scope(gui, style.family, style.size, text);
  ImFont* font = ImGui::GetFont();
  // The wrap routine takes a scale against the font's native size, not a point size.
  const float scale = ImGui::GetFontSize() / font->FontSize;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float line_height = ImGui::GetTextLineHeight();
  const ImU32 color = to_u32(style.color);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  float y = origin.y;
  const char* begin = text.data();
  const char* const end = text.data() + text.size();
  // Lines end at line feeds and where a word would pass the column's width, as the toolkit
  // wraps text.
  while (begin < end) {
    const char* line_end = font->CalcWordWrapPositionA(scale, begin, end, width);
    // A first character wider than the column would give an empty line forever, so one whole
    // character is taken instead.
    if (line_end == begin) line_end += std::max(ImTextCountUtf8BytesFromChar(begin, end), 1);
    const char* feed = static_cast<const char*>(memchr(begin, '\n', line_end - begin));
    if (feed) line_end = feed;
    const float line_width = ImGui::CalcTextSize(begin, line_end).x;
    draw_list->AddText(font, ImGui::GetFontSize(), ImVec2(origin.x + (width - line_width) / 2, y),
                       color, begin, line_end);
    y += line_height;
    begin = line_end;
    // The line feed, or the blanks and one line feed where a line wrapped, belong to neither
    // line.
    if (feed) {
      ++begin;
      continue;
    }
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    if (begin < end && *begin == '\n') ++begin;
  }
  // An empty text still takes one line of height.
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
