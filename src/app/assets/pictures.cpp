/*
 * Looks up embedded PNG pictures by address. The .inc list expands into blob declarations and a
 * constexpr table of name, scale and blob pointers. embedded() strips the address prefix, then
 * picks the entry with the given name whose scale suits the display, falling back to the 1x
 * raster.
 */
#include "app/assets/pictures.hpp"

#include "app/assets/embedded_blob.hpp"

INKWARDEN_DECLARE_BLOB(inkwarden_brand_png)

#define INKWARDEN_PICTURE(symbol, name, scale) INKWARDEN_DECLARE_BLOB(symbol)
#include "embedded_pictures.inc"
#undef INKWARDEN_PICTURE

namespace app::assets {
namespace {

struct Picture {
  std::string_view name;
  int scale;
  const std::uint8_t* data;
  // Held by address, so building the constexpr table needs only the size symbol's address and not
  // its value.
  const std::uint64_t* size;

  std::span<const std::uint8_t> bytes() const { return blob_bytes(data, *size); }
};

constexpr Picture kPictures[] = {
#define INKWARDEN_PICTURE(symbol, name, scale) {name, scale, symbol, &symbol##_size},
#include "embedded_pictures.inc"
#undef INKWARDEN_PICTURE
};

}  // namespace

std::span<const std::uint8_t> embedded(std::string_view address, float pixels_per_point) {
  if (!address.starts_with(kPictureAddressPrefix)) return {};
  const std::string_view name = address.substr(kPictureAddressPrefix.size());
  // Any ratio above 1 asks for the 2x raster: 1.5 gives 2, while 1.0 or 0.75 gives 1.
  const int wanted_scale = pixels_per_point > 1.0f ? 2 : 1;
  std::span<const std::uint8_t> single_scale;
  for (const Picture& picture : kPictures) {
    if (picture.name != name) continue;
    // An exact scale match returns at once; otherwise the 1x entry is kept, so a 2x display still
    // gets a picture that has only a 1x raster. An unknown name leaves the span empty.
    if (picture.scale == wanted_scale) return picture.bytes();
    if (picture.scale == 1) single_scale = picture.bytes();
  }
  return single_scale;
}

std::span<const std::uint8_t> brand_png() {
  return blob_bytes(inkwarden_brand_png, inkwarden_brand_png_size);
}

}  // namespace app::assets
