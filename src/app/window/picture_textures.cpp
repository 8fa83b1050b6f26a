/*
 * Caches GPU textures for embedded pictures. A Texture owns one painter texture ID and gives it
 * back when it is released or assigned over. PictureTextures::get searches its entries by address
 * and scale, otherwise decodes the PNG, uploads it and records it.
 */
#include "app/window/picture_textures.hpp"

#include <utility>

#include "app/assets/pictures.hpp"
#include "app/assets/png_decode.hpp"

namespace app::window {

Texture& Texture::operator=(Texture&& other) noexcept {
  if (this != &other) {
    release();
    painter_ = other.painter_;
    // The exchange leaves the source with the null ID, so its later release destroys nothing.
    id_ = std::exchange(other.id_, ImTextureID{});
  }
  return *this;
}

void Texture::release() {
  if (id_ != ImTextureID{}) painter_->destroy_texture(id_);
  id_ = ImTextureID{};
}

Picture PictureTextures::get(Painter& painter, std::string_view address, float pixels_per_point) {
  // Vector pictures come rasterised at twice their size too, for zoomed or dense screens.
  const bool vector = address.ends_with(".svg");
  // Only SVGs on screens above one pixel per point use scale 2; a 64×64 raster at scale 2 gives a
  // 32×32 size.
  const int scale = vector && pixels_per_point > 1.0F ? 2 : 1;
  for (const Entry& entry : entries_) {
    if (entry.address == address && entry.scale == scale) return {entry.texture.id(), entry.size};
  }
  auto decoded = assets::decode_png_rgba(assets::embedded(address, pixels_per_point));
  // On decode failure nothing is cached, so the next call tries again.
  if (!decoded) return {};
  const assets::RgbaImage& image = decoded.value();
  Texture texture(painter, painter.create_texture(image.width, image.height, image.rgba.data()));
  const ImVec2 size(static_cast<float>(image.width) / scale,
                    static_cast<float>(image.height) / scale);
  entries_.push_back({std::string(address), scale, std::move(texture), size});
  return {entries_.back().texture.id(), size};
}

}  // namespace app::window
