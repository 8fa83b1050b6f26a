#pragma once

#include <cstdint>
#include <span>

#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/worker/protocol.hpp"

namespace sign_lib::sign {

// The worker's answer to a sign request; decodes the hash, then runs the driver scan itself.
worker::SignatureResult worker_sign(const worker::request::Sign& request);

// The part after the scan: slot path without a certificate, certificate path with one.
worker::SignatureResult sign_with_modules(std::span<const pkcs11::LoadedModule> modules,
                                          const worker::request::Sign& request,
                                          std::span<const std::uint8_t> hash);

}  // namespace sign_lib::sign
