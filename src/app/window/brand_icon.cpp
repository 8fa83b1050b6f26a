/*
 * Decodes the embedded brand PNG into RGBA pixels and throws std::logic_error when decoding fails.
 */
#include "app/window/brand_icon.hpp"

#include <stdexcept>

#include "app/assets/pictures.hpp"

namespace app::window {

assets::RgbaImage load_brand_icon_rgba() {
  auto image = assets::decode_png_rgba(assets::brand_png());
  if (!image) throw std::logic_error("Marka ikonu okunamadı");
  return std::move(image).value();
}

}  // namespace app::window
