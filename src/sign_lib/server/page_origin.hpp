#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sign_lib::server {

inline constexpr std::string_view kUnknownOrigin = "bilinmeyen kaynak";
// A well-formed origin fits whole: "https://", a host of at most 253 characters, ":65535".
inline constexpr std::size_t kMaxOriginBytes = 280;
// Of a longer one, this much of its start is kept, then "…", then as much of its end as fits.
inline constexpr std::size_t kOriginHeadBytes = 96;

// The Origin header of a page's handshake as the window may show it: valid UTF-8 (invalid
// sequences replaced), without control and bidirectional-control characters; at most 280 bytes,
// an over-long one losing its middle (never its end, which names the owning domain and port) at
// character boundaries, marked with "…"; "bilinmeyen kaynak" when the page sent none or
// nothing is left.
std::string page_origin_text(std::optional<std::string_view> header);

}  // namespace sign_lib::server
