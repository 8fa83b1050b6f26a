#pragma once

#include <vector>

#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/protocol/protocol.hpp"

namespace sign_lib::tokens {

// Every token of every loaded driver, with the holder's name and number from its signing
// certificate.
protocol::TokensResult worker_scan_tokens(const std::vector<pkcs11::LoadedModule>& modules);

}  // namespace sign_lib::tokens
