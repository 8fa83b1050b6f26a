/*
 * Builds the light and dark palettes from fixed #RRGGBB values, with the translucent ones given
 * unmultiplied and premultiplied here to match Rgba.
 */
#include "app/state/theme_palette.hpp"

namespace app::state {
namespace {

// Rounds channel·alpha/255 to the nearest integer; the product is at most 65025, which fits in
// int. Example: channel 30 and alpha 30 give (900 + 127) / 255 = 4.
std::uint8_t times_alpha(std::uint8_t channel, std::uint8_t alpha) {
  return static_cast<std::uint8_t>((channel * alpha + 127) / 255);
}

}  // namespace

Rgba premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return {times_alpha(r, a), times_alpha(g, a), times_alpha(b, a), a};
}

ThemePalette theme_palette(bool dark) {
  ThemePalette palette;
  palette.dark = dark;
  palette.background = opaque(dark ? 0x121212 : 0xFCFCFC);
  palette.surface = opaque(dark ? 0x2D2D2D : 0xFCFCFC);
  palette.text = opaque(dark ? 0xFCFCFC : 0x484848);
  // The dark border therefore becomes (4, 4, 4, 30).
  palette.border = dark ? premultiplied(30, 30, 30, 30) : premultiplied(189, 197, 212, 38);
  palette.shadow = dark ? Shadow{4, 4, 2, 0, premultiplied(30, 30, 30, 30)}
                        : Shadow{4, 4, 4, 0, premultiplied(0, 0, 0, 64)};
  palette.accent = opaque(0x3A8FD9);
  palette.on_accent = opaque(0xFCFCFC);
  palette.surface_alt = opaque(dark ? 0x2D2D2D : 0xFCFCFC);
  palette.violet = opaque(0x7A6BF2);
  palette.magenta = opaque(0xAD2B6F);
  palette.red = opaque(0xE0463C);
  palette.amber = opaque(0xE0A106);
  palette.blue = opaque(0x1A7CD1);
  palette.plum = opaque(0x870052);
  palette.heading = opaque(dark ? 0xFFFFFF : 0x1D2552);
  palette.pink = opaque(0xD9AEC9);
  palette.white = opaque(0xFFFFFF);
  palette.navy = opaque(0x1D2552);
  return palette;
}

}  // namespace app::state
