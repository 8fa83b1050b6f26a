#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sign_lib/hand_off/channels.hpp"
#include "sign_lib/hand_off/pin_hand_off.hpp"
#include "sign_lib/server/blocking_pool.hpp"
#include "sign_lib/server/page_memory.hpp"
#include "sign_lib/server/page_site.hpp"
#include "sign_lib/server/tls_listener.hpp"
#include "sign_lib/server/wait.hpp"
#include "sign_lib/worker_client/client.hpp"

namespace sign_lib::server {

// The blocking worker calls of the server.
struct WorkerCalls {
  std::function<protocol::CertificatesResult()> list_certificates =
      worker_client::list_certificates_task_body;
  std::function<protocol::SignatureResult(worker_client::SignJob)> sign =
      worker_client::sign_task_body;
};

// The TLS handshake, the upgrade request and the WebSocket handshake together, at most this
// long; then the connection is closed. The closing handshake the server starts is bounded alike.
inline constexpr std::chrono::milliseconds kHandshakeTimeLimit = std::chrono::seconds(10);
// After an accept failure that passes (descriptors or memory run out, a connection aborted
// before it was taken), the accept loop tries again after this pause.
inline constexpr std::chrono::milliseconds kAcceptRetryPause = std::chrono::milliseconds(100);

struct ServerSettings {
  WaitSettings wait;
  WorkerCalls worker;
  std::chrono::milliseconds handshake_time_limit = kHandshakeTimeLimit;
  std::chrono::milliseconds accept_retry_pause = kAcceptRetryPause;
};

// What one connection gets from the accept loop.
struct ConnectionContext {
  TlsAcceptor tls;
  std::optional<hand_off::StatusSender> status;
  std::shared_ptr<hand_off::PinHandOff> hand_off;
  std::optional<hand_off::PinRequestSender> pin_request;
  std::shared_ptr<const ServerSettings> settings;
  std::shared_ptr<BlockingPool> pool;
  std::shared_ptr<PageMemory> page_memory;  // the buffers of all the server's pages
  std::shared_ptr<const PageSites> sites;
};

// TLS and WebSocket handshakes, greeting, then one request after the other until the page goes.
boost::asio::awaitable<void> handle_connection(boost::asio::ip::tcp::socket stream,
                                               ConnectionContext context);

// Runs the worker's sign job on the blocking pool; a job that failed to run becomes an error
// result.
boost::asio::awaitable<protocol::SignatureResult> run_sign_job(
    const ConnectionContext& context, std::string slot_id, SecretText pin,
    std::vector<std::uint8_t> hash, std::optional<std::string> certificate,
    std::optional<std::string> uuid);

}  // namespace sign_lib::server
