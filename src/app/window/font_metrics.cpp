/*
 * Measures how tall a font's lowercase "x" is next to the pixel height stb_truetype scales the
 * font by, reading the first font in the given TrueType data.
 */
#include "app/window/font_metrics.hpp"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

namespace app::window {

float x_height_share(std::span<const std::uint8_t> ttf) {
  stbtt_fontinfo font;
  if (ttf.empty() ||
      stbtt_InitFont(&font, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0)) == 0) {
    return 0.0F;
  }
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  // y1 is the top of the glyph's box in font units above the baseline. For example, a top of 1000
  // units in a font with ascent 1900 and descent -500 gives 1000 / 2400, about 0.42.
  if (stbtt_GetCodepointBox(&font, 'x', &x0, &y0, &x1, &y1) == 0 || y1 <= 0) return 0.0F;
  // The scale the toolkit takes for a size of one pixel.
  return static_cast<float>(y1) * stbtt_ScaleForPixelHeight(&font, 1.0F);
}

}  // namespace app::window
