#pragma once

#include <cstdint>
#include <span>

namespace app::assets {

// The 425 x 425 RGBA brand image (PNG) used as window and tray icon.
std::span<const std::uint8_t> brand_png();

}  // namespace app::assets
