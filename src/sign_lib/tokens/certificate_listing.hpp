#pragma once

#include <vector>

#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/protocol/protocol.hpp"

namespace sign_lib::tokens {

// The signing certificates on every token of every loaded driver.
protocol::CertificatesResult worker_list_certificates(
    const std::vector<pkcs11::LoadedModule>& modules);

}  // namespace sign_lib::tokens
