#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sign_lib::tokens {

// A fixed-width PKCS#11 text field: lossy UTF-8, control characters (C0, DEL, C1) dropped,
// Unicode whitespace trimmed at both ends.
std::string clean_ck_text(std::span<const std::uint8_t> field);

// The same cleaning of text that is already valid UTF-8.
std::string drop_controls_and_trim(std::string_view utf8);

}  // namespace sign_lib::tokens
