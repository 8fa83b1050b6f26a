#pragma once

#include <string_view>
#include <vector>

#include "sign_lib/hand_off/channels.hpp"
#include "sign_lib/protocol/protocol.hpp"

// Which listed certificate signs for a page's request that waits for the window.
namespace app::state {

struct SigningChoice {
  // The listed certificate whose key signs; none when nothing is listed or the request is
  // refused.
  const sign_lib::protocol::CertificateInfo* certificate = nullptr;
  // Set when the request names a slot or a certificate that the list does not hold.
  std::string_view refusal;
};

// Of the listed certificates: the one the request names (in the slot it names, when it names one
// too), else the first one of the slot it names, else the first one.
SigningChoice signing_choice(const std::vector<sign_lib::protocol::CertificateInfo>& listed,
                             const sign_lib::hand_off::PinRequest& request);

}  // namespace app::state
