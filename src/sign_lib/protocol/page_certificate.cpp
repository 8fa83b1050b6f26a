/*
 * Turns a certificate sent as PEM or bare base64 into DER. For PEM, every line not starting with
 * "-----" is joined and the result decoded as strict base64; any other text is decoded whole.
 */
#include "sign_lib/protocol/page_certificate.hpp"

namespace sign_lib::protocol {

std::vector<std::string_view> pem_body_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A CR is dropped only before an LF, so a final line without LF keeps its CR.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("-----")) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<text::Bytes> page_certificate_der(std::string_view text) {
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string_view::npos) {
    return text::base64_decode_strict(text);
  }
  std::string body;
  for (auto line : pem_body_lines(text)) body += line;
  return text::base64_decode_strict(body);
}

}  // namespace sign_lib::protocol
