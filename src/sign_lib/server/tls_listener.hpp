#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sign_lib/common/result.hpp"
#include "sign_lib/common/unique_fd.hpp"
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

// "127.0.0.1:<port>"
std::string bind_address_text(std::uint16_t port);

// The bound, listening, non-blocking loopback socket and the TLS server configuration.
struct SecureListener {
  UniqueFd listener;
  TlsAcceptor tls;
};

Result<TlsAcceptor, ErrorChain> load_tls_config(const ListenerOptions& options = {});
Result<SecureListener, ErrorChain> create_secure_listener(const ListenerOptions& options = {});

}  // namespace sign_lib::server
