/*
 * Builds the embedded font table with an X-macro. Each INKWARDEN_FONT entry in embedded_fonts.inc
 * is expanded twice: first to declare its blob, then to fill a family/bytes row. The fallback font
 * is declared separately.
 */
#include "app/assets/fonts.hpp"

#include "app/assets/embedded_blob.hpp"

#define INKWARDEN_FONT(symbol, family) INKWARDEN_DECLARE_BLOB(symbol)
#include "embedded_fonts.inc"
#undef INKWARDEN_FONT
INKWARDEN_DECLARE_BLOB(inkwarden_fallback_font)

namespace app::assets {

std::span<const EmbeddedFont> fonts() {
  // A function-local static, so the table is built on the first call and the returned span stays
  // valid for the rest of the program; rows keep the .inc file's order.
  static const EmbeddedFont kFonts[] = {
#define INKWARDEN_FONT(symbol, family) {family, blob_bytes(symbol, symbol##_size)},
#include "embedded_fonts.inc"
#undef INKWARDEN_FONT
  };
  return kFonts;
}

std::span<const std::uint8_t> fallback_font() {
  return blob_bytes(inkwarden_fallback_font, inkwarden_fallback_font_size);
}

}  // namespace app::assets
