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

#include "sign_lib/common/secret_text.hpp"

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

// The bytes that the buffers of pages' messages may hold at once, over all connections: buffers
// being read into and messages kept while a request waits. A block larger than kSmallPageBlock
// may take them only up to kLargePageBlocksLimit, so the rest stays free for ordinary requests.
inline constexpr std::size_t kPageMemoryLimit = std::size_t{32} << 20;
inline constexpr std::size_t kLargePageBlocksLimit = std::size_t{24} << 20;
inline constexpr std::size_t kSmallPageBlock = std::size_t{16} << 10;
// Blocks of this size and more are mapped from the system on their own, so their memory goes
// back to it when they are freed.
inline constexpr std::size_t kMappedPageBlock = std::size_t{64} << 10;

// Bytes now held by the buffers of pages' messages.
std::size_t page_memory_in_use();
// A block for a page's message, charged to the page memory. Throws std::length_error when the
// limit is reached, which the WebSocket layer turns into a failed read (buffer_overflow): the
// connection ends.
void* allocate_page_block(std::size_t bytes);
// Wipes the block (it may hold a PIN) and gives it back.
void free_page_block(void* data, std::size_t bytes) noexcept;

template <class T>
struct PageAllocator {
  using value_type = T;

  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return static_cast<T*>(allocate_page_block(count * sizeof(T))); }
  void deallocate(T* data, std::size_t count) noexcept { free_page_block(data, count * sizeof(T)); }

  template <class U>
  bool operator==(const PageAllocator<U>&) const noexcept {
    return true;
  }
};

// A page's message may hold a PIN: its storage is wiped before it is freed.
using PageBuffer = boost::beast::basic_flat_buffer<PageAllocator<char>>;

using WebSocket = boost::beast::websocket::stream<PageTlsStream>;

// The WebSocket layer reads a page's frames into a buffer of its own and unmasks them there;
// this wipes every byte of that buffer but the input it has not handled yet (with
// `everything`, all of it).
void wipe_read_buffer(WebSocket& ws, bool everything);

}  // namespace sign_lib::server
