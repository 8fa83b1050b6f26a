#pragma once

#include <cstdint>
#include <span>

#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/protocol/protocol.hpp"

namespace sign_lib::sign {

// The worker's answer to a sign request; decodes the hash, then runs the driver scan itself.
protocol::SignatureResult worker_sign(const protocol::request::Sign& request);

// The part after the scan: slot path without a certificate, certificate path with one.
protocol::SignatureResult sign_with_modules(std::span<const pkcs11::LoadedModule> modules,
                                            const protocol::request::Sign& request,
                                            std::span<const std::uint8_t> hash);

}  // namespace sign_lib::sign
