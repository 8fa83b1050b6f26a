#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sign_lib/common/result.hpp"

namespace app::assets {

// Pixels of a decoded picture: 8 bits per channel, RGBA, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes PNG bytes into RGBA pixels; anything that is not a whole PNG is an error.
sign_lib::Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace app::assets
