#include "sign_lib/server/page_stream.hpp"

#include <boost/version.hpp>

#include "sign_lib/common/secret_text.hpp"

namespace sign_lib::server {
namespace {

// The stream's `impl_` and the impl's `rd_buf` are the library's private members of this version.
static_assert(BOOST_VERSION == 108100,
              "A new Boost: check how src/sign_lib/server/page_stream.cpp reaches the WebSocket "
              "layer's read buffer against its Beast, then change the version here.");

// The WebSocket layer's state for one connection. Its read buffer is a private member; an
// explicit instantiation may name it (access is not checked there), which gives a pointer to
// the member without changing the library.
template <auto Member, class Tag>
struct ExposeMember {
  friend constexpr auto member_pointer(Tag) { return Member; }
};
struct WebSocketImplTag {
  friend constexpr auto member_pointer(WebSocketImplTag);
};
template struct ExposeMember<&WebSocket::impl_, WebSocketImplTag>;

}  // namespace

void wipe_read_buffer(WebSocket& ws, bool everything) {
  auto& impl = ws.*member_pointer(WebSocketImplTag{});
  if (!impl) return;
  auto& buffer = impl->rd_buf;
  if (everything) buffer.consume(buffer.size());
  // Prepared room covers every byte of the storage that holds no unread input.
  for (auto room : buffer.prepare(buffer.capacity() - buffer.size())) {
    wipe_bytes(room.data(), room.size());
  }
}

}  // namespace sign_lib::server
