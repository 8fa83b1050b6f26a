#pragma once

#include <vector>

#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/worker/protocol.hpp"

namespace sign_lib::sign {

// Logs in with the old PIN, sets the new one, logs out.
worker::PinChangedResult worker_change_pin(const std::vector<pkcs11::LoadedModule>& modules,
                                           const worker::request::ChangePin& request);

}  // namespace sign_lib::sign
