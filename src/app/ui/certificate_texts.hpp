#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sign_lib/protocol/protocol.hpp"

// The texts of a certificate card, derived from the certificate and the tokens; shown without
// control and bidirectional-control characters.
namespace app::ui {

// The first "CN=" piece of a subject (or issuer) split at ", "; the whole text when it has none.
std::string common_name_of(std::string_view distinguished_name);

// The token's label, else its manufacturer and model, else "Slot N".
std::string token_line(const sign_lib::protocol::CertificateInfo& certificate,
                       const std::vector<sign_lib::protocol::TokenSlotInfo>& tokens);

// Country and serial number over the common name, else the common name, else the organisation,
// else the subject (its first 40 bytes and "..." when longer, cut between characters).
std::string holder_text(std::string_view subject);

}  // namespace app::ui
