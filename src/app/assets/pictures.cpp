#include "app/assets/pictures.hpp"

#include "app/assets/embedded_blob.hpp"

INKWARDEN_DECLARE_BLOB(inkwarden_brand_png)

namespace app::assets {

std::span<const std::uint8_t> brand_png() { return INKWARDEN_BLOB_BYTES(inkwarden_brand_png); }

}  // namespace app::assets
