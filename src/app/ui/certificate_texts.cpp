/*
 * Builds the texts of a certificate card. Each function first passes its input through shown_text,
 * then splits it into pieces. common_name_of splits at ", " and keeps the first "CN=" piece;
 * holder_text splits at ',' and trims each piece. token_line looks up the certificate's slot in
 * the token list.
 */
#include "app/ui/certificate_texts.hpp"

#include <optional>

#include "app/ui/texts.hpp"
#include "app/ui/widgets/text.hpp"
#include "sign_lib/common/text.hpp"

namespace app::ui {
namespace {

constexpr std::size_t kHolderCut = 40;

}  // namespace

std::string common_name_of(std::string_view distinguished_name) {
  const std::string shown = sign_lib::text::shown_text(distinguished_name);
  std::string_view rest = shown;
  while (true) {
    const std::size_t comma = rest.find(", ");
    const std::string_view piece = rest.substr(0, comma);
    // The first CN piece wins. For example, "O=Org, CN=Test User" gives "Test User".
    if (piece.starts_with("CN=")) return std::string(piece.substr(3));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 2);
  }
  return shown;
}

std::string token_line(const sign_lib::protocol::CertificateInfo& certificate,
                       const std::vector<sign_lib::protocol::TokenSlotInfo>& tokens) {
  const std::string fallback = "Slot " + sign_lib::text::shown_text(certificate.slot_id);
  for (const auto& token : tokens) {
    // Only the first token with the certificate's slot is used.
    if (token.slot_id != certificate.slot_id) continue;
    std::string label = shown_trimmed(token.label);
    if (!label.empty()) return label;
    // The outer trim drops the joining space when the manufacturer or the model is empty.
    const std::string maker =
        shown_trimmed(shown_trimmed(token.manufacturer) + " " + shown_trimmed(token.model));
    return maker.empty() ? fallback : maker;
  }
  return fallback;
}

std::string holder_text(std::string_view subject_as_read) {
  const std::string subject = sign_lib::text::shown_text(subject_as_read);
  std::optional<std::string> country, serial, common_name, organisation;
  std::string_view rest = subject;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = sign_lib::text::trim_unicode(rest.substr(0, comma));
    const std::pair<std::string_view, std::optional<std::string>*> prefixes[] = {
        {"C=", &country}, {"serialNumber=", &serial}, {"CN=", &common_name}, {"O=", &organisation}};
    for (const auto& [prefix, value] : prefixes) {
      if (piece.starts_with(prefix)) {
        *value = std::string(piece.substr(prefix.size()));
        break;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (country && serial && common_name) return *country + " " + *serial + "\n" + *common_name;
  if (common_name) return *common_name;
  if (organisation) return std::string(texts::kOrganisationPrefix) + *organisation;
  // A 50-byte subject becomes its first 40 bytes plus "...".
  if (subject.size() <= kHolderCut) return subject;
  return std::string(sign_lib::text::utf8_prefix(subject, kHolderCut)) + "...";
}

}  // namespace app::ui
