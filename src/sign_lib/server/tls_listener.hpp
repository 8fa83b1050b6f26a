#pragma once

#include <cstdint>
#include <string>

#include "sign_lib/common/result.hpp"
#include "sign_lib/common/unique_fd.hpp"
#include "sign_lib/server/error_chain.hpp"
#include "sign_lib/server/tls_config.hpp"

namespace sign_lib::server {

// "127.0.0.1:<port>"
std::string bind_address_text(std::uint16_t port);

// The bound, listening, non-blocking loopback socket and the TLS server configuration.
struct SecureListener {
  UniqueFd listener;
  TlsAcceptor tls;
};

Result<SecureListener, ErrorChain> create_secure_listener(const ListenerOptions& options = {});

}  // namespace sign_lib::server
