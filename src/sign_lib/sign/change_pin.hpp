#pragma once

#include <vector>

#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/protocol/protocol.hpp"

namespace sign_lib::sign {

// Logs in with the old PIN, sets the new one, logs out.
protocol::PinChangedResult worker_change_pin(const std::vector<pkcs11::LoadedModule>& modules,
                                             const protocol::request::ChangePin& request);

}  // namespace sign_lib::sign
