#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace app::assets {

// One embedded TrueType font, registered by the window under its family name.
struct EmbeddedFont {
  std::string_view family;
  std::span<const std::uint8_t> ttf;
};

// The six families in registration order: "Manrope-Regular", "Manrope-Bold", "Manrope-Medium",
// "Mulish-Medium", "Mulish-Bold", "Mulish-Regular".
std::span<const EmbeddedFont> fonts();

// DejaVu Sans: merged into every face for the characters its family lacks.
std::span<const std::uint8_t> fallback_font();

}  // namespace app::assets
