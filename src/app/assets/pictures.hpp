#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace app::assets {

// Prefix of the addresses under which the window asks for its pictures.
inline constexpr std::string_view kPictureAddressPrefix = "bytes://./icons/";

// PNG bytes of the picture at "bytes://./icons/<name>"; an SVG name gives its raster. With more
// than one pixel per point an SVG picture comes at twice its size. Empty for unknown addresses.
std::span<const std::uint8_t> embedded(std::string_view address, float pixels_per_point = 1.0f);

// The 425 x 425 RGBA brand image (PNG) used as window and tray icon.
std::span<const std::uint8_t> brand_png();

}  // namespace app::assets
