#include "sign_lib/server/page_origin.hpp"

#include "sign_lib/common/text.hpp"

namespace sign_lib::server {

std::string page_origin_text(std::optional<std::string_view> header) {
  if (!header) return std::string(kUnknownOrigin);
  std::string shown = text::shown_text(*header);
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
