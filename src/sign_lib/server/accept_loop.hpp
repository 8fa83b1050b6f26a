#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <exception>
#include <memory>
#include <optional>

#include "sign_lib/server/session.hpp"

namespace sign_lib::server {

// Accepts connections until accepting fails and starts one connection task per connection on
// `connections` (each on a strand of its own); never waits for those tasks. While descriptors,
// buffers or memory run short it logs once and tries again after each pause.
boost::asio::awaitable<void> ws_sign_server_with_ui(
    boost::asio::ip::tcp::acceptor listener, TlsAcceptor tls,
    std::optional<hand_off::StatusSender> status, std::shared_ptr<hand_off::PinHandOff> hand_off,
    std::optional<hand_off::PinRequestSender> pin_request,
    std::shared_ptr<const ServerSettings> settings, std::shared_ptr<BlockingPool> pool,
    boost::asio::any_io_executor connections);

// The end of a connection's task: one that ended with an exception (a page buffer whose memory
// could not be had, for one) leaves an error event in the log instead of vanishing.
void connection_task_done(std::exception_ptr failure);

// "127.0.0.1:3857"
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace sign_lib::server
