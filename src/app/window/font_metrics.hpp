#pragma once

#include <cstdint>
#include <span>

namespace app::window {

// The height of the font's "x" as a share of the pixel height the toolkit sizes it by (ascent
// minus descent); 0 when the font cannot be read or has no "x".
float x_height_share(std::span<const std::uint8_t> ttf);

}  // namespace app::window
