/*
 * Cleans fixed-width PKCS#11 text for display: bytes become lossy UTF-8, control code points are
 * dropped, and both ends are trimmed.
 */
#include "sign_lib/tokens/ck_text.hpp"

#include "sign_lib/common/text.hpp"

namespace sign_lib::tokens {

std::string drop_controls_and_trim(std::string_view utf8) {
  auto code_points = text::decode_utf8(utf8);
  // Input that cannot be decoded yields an empty string.
  if (!code_points) return {};
  std::u32string kept;
  for (char32_t c : *code_points) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    kept += c;
  }
  return std::string(text::trim_unicode(text::encode_utf8(kept)));
}

std::string clean_ck_text(std::span<const std::uint8_t> field) {
  return drop_controls_and_trim(text::utf8_lossy(field));
}

}  // namespace sign_lib::tokens
