#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "sign_lib/common/result.hpp"
#include "sign_lib/server/error_chain.hpp"

namespace boost::asio::ssl {
class context;
}

namespace sign_lib::server {

using TlsAcceptor = std::shared_ptr<boost::asio::ssl::context>;

inline constexpr std::uint16_t kServerPort = 3857;

// DNS name of the host certificate; its files are <tls_host_name>.pem and .key in the certs
// folder. A build setting.
inline constexpr std::string_view kTlsHostName = INKWARDEN_TLS_HOST_NAME;
inline std::string_view tls_host_name() { return kTlsHostName; }

struct ListenerOptions {
  std::uint16_t port = kServerPort;                // 0: any free port (tests)
  std::optional<std::filesystem::path> certs_dir;  // default: <executable directory>/certs
};

// The TLS server configuration from the host certificate chain (<certs>/<host>.pem, every
// CERTIFICATE section) and its key (<certs>/<host>.key, the first unencrypted PKCS #1, PKCS #8
// or SEC1 section); TLS 1.2 and 1.3, no client authentication.
Result<TlsAcceptor, ErrorChain> load_tls_config(const ListenerOptions& options = {});

}  // namespace sign_lib::server
