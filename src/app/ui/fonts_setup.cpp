/*
 * Registers each embedded font family, then the fallback font as both a family and the fallback,
 * then the glyphs of every fixed text, and finally asks for each family and size pair the pages
 * draw with.
 */
#include "app/ui/fonts_setup.hpp"

#include "app/assets/fonts.hpp"
#include "app/ui/texts.hpp"
#include "app/ui/widgets/look.hpp"

namespace app::ui {

void install_fonts(window::GuiGlue& gui) {
  window::FontLibrary& fonts = gui.fonts();
  for (const assets::EmbeddedFont& font : assets::fonts()) {
    fonts.add_family(std::string(font.family), font.ttf);
  }
  fonts.add_family(std::string(kDejaVuSans), assets::fallback_font());
  fonts.set_fallback(assets::fallback_font());
  for (std::string_view text : texts::kAll) fonts.add_glyph_text(text);
  const std::pair<std::string_view, float> faces[] = {
      {kMulishRegular, 10}, {kMulishRegular, 12}, {kMulishRegular, 13}, {kMulishRegular, 14},
      {kMulishRegular, 15}, {kMulishRegular, 16}, {kMulishRegular, 20}, {kMulishRegular, 22},
      {kMulishRegular, 24}, {kMulishRegular, 25}, {kMulishRegular, 28}, {kMulishMedium, 16},
      {kMulishMedium, 20},  {kMulishBold, 22},    {kDejaVuSans, 15}};
  // Only these pairs are requested, so a page that uses another size needs an entry here.
  for (const auto& [family, size] : faces) fonts.want({std::string(family), size});
}

}  // namespace app::ui
