#pragma once

#include <boost/asio/append.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstddef>
#include <utility>

#include "sign_lib/server/page_memory.hpp"

// The connection to one page: TLS on the accepted socket, the WebSocket on top.
namespace sign_lib::server {

// A page's message, at most this long (ordinary requests are a few kilobytes, a PEM certificate
// up to about 8 KiB). A longer one ends the connection with close code 1009 as soon as a frame
// header shows it.
inline constexpr std::size_t kPageMessageLimit = std::size_t{1} << 20;
// A message's buffer grows no further: room for the longest message and one more read, so the
// message limit, not the buffer, ends an over-long message.
inline constexpr std::size_t kPageBufferLimit = kPageMessageLimit + 64 * 1024;

// The TLS stream under a page's WebSocket; it differs from its base only in its teardown.
class PageTlsStream : public boost::asio::ssl::stream<boost::asio::ip::tcp::socket> {
 public:
  using boost::asio::ssl::stream<boost::asio::ip::tcp::socket>::stream;
};

// The WebSocket layer's teardown after a close frame: the TCP connection is closed at once,
// without waiting for the page's close_notify. A page that never sends it would hold the
// connection, and the layer reports a failed teardown in place of the error that ended the
// connection (a page still sending an over-long message makes the TLS shutdown fail).
template <class Handler>
void async_teardown(boost::beast::role_type, PageTlsStream& stream, Handler&& handler) {
  boost::system::error_code ignored;
  stream.lowest_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  stream.lowest_layer().close(ignored);
  boost::asio::post(stream.get_executor(), boost::asio::append(std::forward<Handler>(handler),
                                                               boost::system::error_code{}));
}

// A page's message may hold a PIN: its storage is wiped before it is freed.
using PageBuffer = boost::beast::basic_flat_buffer<PageAllocator<char>>;

using WebSocket = boost::beast::websocket::stream<PageTlsStream>;

// The WebSocket layer reads a page's frames into a buffer of its own and unmasks them there;
// this wipes every byte of that buffer but the input it has not handled yet (with
// `everything`, all of it).
void wipe_read_buffer(WebSocket& ws, bool everything);

}  // namespace sign_lib::server
