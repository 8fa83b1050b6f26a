#include "app/assets/fonts.hpp"

#include "app/assets/embedded_blob.hpp"

#define INKWARDEN_FONT(symbol, family) INKWARDEN_DECLARE_BLOB(symbol)
#include "embedded_fonts.inc"
#undef INKWARDEN_FONT

namespace app::assets {

std::span<const EmbeddedFont> fonts() {
  static const EmbeddedFont kFonts[] = {
#define INKWARDEN_FONT(symbol, family) {family, blob_bytes(symbol, symbol##_size)},
#include "embedded_fonts.inc"
#undef INKWARDEN_FONT
  };
  return kFonts;
}

}  // namespace app::assets
