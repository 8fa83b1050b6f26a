#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sign_lib::server {

inline constexpr std::string_view kUnknownOrigin = "bilinmeyen kaynak";
inline constexpr std::size_t kMaxOriginBytes = 256;

// The Origin header of a page's handshake as the window may show it: valid UTF-8 (invalid
// sequences replaced), without control and bidirectional-control characters, at most 256 bytes
// cut at a character boundary; "bilinmeyen kaynak" when the page sent none or nothing is left.
std::string page_origin_text(std::optional<std::string_view> header);

}  // namespace sign_lib::server
