/*
 * Turns a page's Origin header into the text the window shows. An over-long header is cut down to
 * its start, an ellipsis and its end.
 */
#include "sign_lib/server/page_origin.hpp"

#include "sign_lib/common/text.hpp"

namespace sign_lib::server {

std::string page_origin_text(std::optional<std::string_view> header) {
  if (!header) return std::string(kUnknownOrigin);
  std::string shown = text::shown_text(*header);
  if (shown.empty()) return std::string(kUnknownOrigin);
  if (shown.size() <= kMaxOriginBytes) return shown;
  const std::string_view head = text::utf8_prefix(shown, kOriginHeadBytes);
  const std::string_view tail =
      text::utf8_suffix(shown, kMaxOriginBytes - head.size() - text::kEllipsis.size());
  return std::string(head) + std::string(text::kEllipsis) + std::string(tail);
}

}  // namespace sign_lib::server
