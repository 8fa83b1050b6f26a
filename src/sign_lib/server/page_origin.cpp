#include "sign_lib/server/page_origin.hpp"

#include "sign_lib/common/text.hpp"

namespace sign_lib::server {
namespace {

// Unicode Cc, and the Bidi_Control characters that could make the text read otherwise.
bool hidden_from_view(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string page_origin_text(std::optional<std::string_view> header) {
  if (!header) return std::string(kUnknownOrigin);
  auto code_points = text::decode_utf8(text::utf8_lossy(*header)).value_or(std::u32string{});
  std::string shown;
  for (char32_t c : code_points) {
    if (!hidden_from_view(c)) text::append_utf8(shown, c);
  }
  if (shown.empty()) return std::string(kUnknownOrigin);
  if (shown.size() <= kMaxOriginBytes) return shown;
  constexpr std::string_view kEllipsis = "\u2026";
  const auto continuation = [&shown](std::size_t at) {
    return (static_cast<unsigned char>(shown[at]) & 0xC0) == 0x80;
  };
  std::size_t head = kOriginHeadBytes;
  while (head > 0 && continuation(head)) --head;
  std::size_t tail = shown.size() - (kMaxOriginBytes - head - kEllipsis.size());
  while (tail < shown.size() && continuation(tail)) ++tail;
  return shown.substr(0, head) + std::string(kEllipsis) + shown.substr(tail);
}

}  // namespace sign_lib::server
