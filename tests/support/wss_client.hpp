#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// A page's side of the signing server for tests and benchmarks: TLS that trusts one CA file and
// checks the host name, then a WebSocket with text frames. Every call has a deadline.
namespace test_support {

class WssClient {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to 127.0.0.1:port and completes both handshakes, sending `origin` as the Origin
  // header when given; throws std::runtime_error.
  WssClient(std::uint16_t port, const std::filesystem::path& ca_file, std::string host_name,
            std::chrono::milliseconds timeout = std::chrono::seconds(10),
            std::optional<std::string> origin = std::nullopt)
      : tls_(boost::asio::ssl::context::tls_client), ws_(io_, tls_) {
    tls_.load_verify_file(ca_file.string());
    tls_.set_verify_mode(boost::asio::ssl::verify_peer);
    auto& ssl = ws_.next_layer();
    ssl.set_verify_callback(boost::asio::ssl::host_name_verification(host_name));
    SSL_set_tlsext_host_name(ssl.native_handle(), host_name.c_str());

    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    boost::system::error_code ec;
    run([&](auto done) { beast_socket().async_connect(endpoint, done); }, timeout, ec);
    if (ec) throw std::runtime_error("connect: " + ec.message());
    beast_socket().set_option(boost::asio::ip::tcp::no_delay(true));
    run([&](auto done) { ssl.async_handshake(boost::asio::ssl::stream_base::client, done); },
        timeout, ec);
    if (ec) throw std::runtime_error("TLS handshake: " + ec.message());
    if (origin) {
      ws_.set_option(boost::beast::websocket::stream_base::decorator(
          [origin](boost::beast::websocket::request_type& request) {
            request.set(boost::beast::http::field::origin, *origin);
          }));
    }
    run([&](auto done) { ws_.async_handshake(host_name + ":" + std::to_string(port), "/", done); },
        timeout, ec);
    if (ec) throw std::runtime_error("WebSocket handshake: " + ec.message());
  }

  void send_text(std::string_view text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    write(text, true, timeout);
  }
  // The first frame of a text message whose end never comes.
  void send_text_start(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    ws_.text(true);
    boost::system::error_code ec;
    run(
        [&](auto done) {
          ws_.async_write_some(false, boost::asio::buffer(text.data(), text.size()), done);
        },
        timeout, ec);
    if (ec) throw std::runtime_error("write: " + ec.message());
  }
  void send_binary(std::string_view bytes,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    write(bytes, false, timeout);
  }

  // The next text or binary message; nothing on timeout (the connection is then unusable) or
  // when the connection ended (`last_error` tells which).
  std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    boost::beast::flat_buffer buffer;
    run([&](auto done) { ws_.async_read(buffer, done); }, timeout, last_error_);
    if (last_error_) return std::nullopt;
    return boost::beast::buffers_to_string(buffer.data());
  }

  // Completes the closing handshake.
  void close(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    run([&](auto done) { ws_.async_close(boost::beast::websocket::close_code::normal, done); },
        timeout, last_error_);
  }
  // Drops the TCP connection with a reset (RST), without any closing handshake.
  void reset() {
    boost::system::error_code ignored;
    beast_socket().set_option(boost::asio::socket_base::linger(true, 0), ignored);
    beast_socket().close(ignored);
  }
  // Drops the TCP connection (FIN) without any closing handshake.
  void drop() {
    boost::system::error_code ignored;
    beast_socket().close(ignored);
  }

  const boost::system::error_code& last_error() const { return last_error_; }
  // The close frame the server sent, once a read has ended with it.
  const boost::beast::websocket::close_reason& close_reason() const { return ws_.reason(); }
  bool timed_out() const { return timed_out_; }

 private:
  boost::asio::ip::tcp::socket& beast_socket() { return ws_.next_layer().next_layer(); }

  void write(std::string_view data, bool text, std::chrono::milliseconds timeout) {
    ws_.text(text);
    boost::system::error_code ec;
    run([&](auto done) { ws_.async_write(boost::asio::buffer(data.data(), data.size()), done); },
        timeout, ec);
    if (ec) throw std::runtime_error("write: " + ec.message());
  }

  // Runs one operation to its end or its deadline; a late operation is cancelled by closing
  // the socket.
  template <class Start>
  void run(Start start, std::chrono::milliseconds timeout, boost::system::error_code& result) {
    bool finished = false;
    io_.restart();
    start([&](boost::system::error_code ec, auto&&...) {
      finished = true;
      result = ec;
    });
    io_.run_for(timeout);
    if (!finished) {
      timed_out_ = true;
      drop();
      io_.restart();
      io_.run();
      result = boost::asio::error::timed_out;
    }
  }

  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> ws_;
  boost::system::error_code last_error_;
  bool timed_out_ = false;
};

}  // namespace test_support

using test_support::WssClient;
