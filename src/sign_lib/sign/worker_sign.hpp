#pragma once

#include <cstdint>
#include <span>

#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/protocol/protocol.hpp"
#include "sign_lib/protocol/signature_data.hpp"

namespace sign_lib::sign {

// The worker's answer to a sign request; decodes the hash, then runs the driver scan itself.
protocol::SignatureDataResult worker_sign(const protocol::request::Sign& request);

// The part after the scan. Without a page certificate (slot path) the answer carries the slot's
// signing certificate; with one (certificate path) it must be one of the slot's signing
// certificates, its key signs, and the answer carries the page's request id. An RSA key signs
// only a 32-byte hash; another length is refused before the login.
protocol::SignatureDataResult sign_with_modules(std::span<const pkcs11::LoadedModule> modules,
                                                const protocol::request::Sign& request,
                                                std::span<const std::uint8_t> hash);

}  // namespace sign_lib::sign
