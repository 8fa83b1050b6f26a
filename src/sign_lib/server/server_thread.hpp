#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "sign_lib/common/result.hpp"
#include "sign_lib/common/unique_fd.hpp"
#include "sign_lib/hand_off/channels.hpp"
#include "sign_lib/hand_off/pin_hand_off.hpp"
#include "sign_lib/server/session.hpp"
#include "sign_lib/server/tls_listener.hpp"

namespace sign_lib::server {

class ServerRuntime;

// Everything the server thread owns: what the window hands it, the listener and the TLS
// configuration.
struct WssStartPackage {
  std::optional<hand_off::StatusSender> status;
  std::shared_ptr<hand_off::PinHandOff> hand_off;
  TlsAcceptor tls;
  UniqueFd listener;
  std::optional<hand_off::PinRequestSender> pin_request;
  ServerSettings settings;
};

// Start routine of the "wss-server" thread.
void wss_thread_entry(WssStartPackage package);
// Creates the runtime, runs the server task to its end on the calling thread, shuts down.
void wss_thread_main(WssStartPackage package);
// Makes the listener the runtime's and runs the accept loop.
boost::asio::awaitable<void> wss_server_task(WssStartPackage package, ServerRuntime& runtime);

// Starts the detached "wss-server" thread; the system's error text when the thread cannot be
// started (the package is dropped then, closing the listener).
Result<Unit> start_wss_thread(WssStartPackage package);

}  // namespace sign_lib::server
