#pragma once

#include <cstdint>

namespace app::state {

// 8-bit colour with premultiplied alpha.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  bool operator==(const Rgba&) const = default;
};

// An opaque colour written #RRGGBB.
constexpr Rgba opaque(std::uint32_t rgb) {
  return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
          static_cast<std::uint8_t>(rgb), 255};
}

// Premultiplies an unmultiplied colour, as the palette's translucent values are written.
Rgba premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

struct Shadow {
  std::int8_t offset_x = 0;
  std::int8_t offset_y = 0;
  std::uint8_t blur = 0;
  std::uint8_t spread = 0;
  Rgba color;
  bool operator==(const Shadow&) const = default;
};

// The program's own colours for one look.
struct ThemePalette {
  Rgba background;
  Rgba surface;
  Rgba text;
  Rgba border;
  Shadow shadow;
  Rgba accent;
  Rgba on_accent;
  Rgba surface_alt;
  Rgba violet;
  Rgba magenta;
  Rgba red;
  Rgba amber;
  Rgba blue;
  Rgba plum;
  Rgba heading;
  Rgba pink;
  Rgba white;
  Rgba navy;
  bool dark = false;

  // White on the dark look, navy on the light one.
  Rgba strong_text() const { return dark ? white : navy; }
};

ThemePalette theme_palette(bool dark);

}  // namespace app::state
