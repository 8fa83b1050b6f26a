#pragma once

#include "app/assets/png_decode.hpp"

namespace app::window {

// The embedded brand image as 425 x 425 RGBA pixels. The image is built in, so a failure is a
// build defect: it throws, which ends the program through the panic hook.
assets::RgbaImage load_brand_icon_rgba();

}  // namespace app::window
