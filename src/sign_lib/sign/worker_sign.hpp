#pragma once

#include "worker/protocol.hpp"

namespace sign_lib::sign {

// The worker's answer to a sign request; decodes the hash, then runs the driver scan itself.
worker::SignatureResult worker_sign(const worker::request::Sign& request);

}  // namespace sign_lib::sign
