#include "sign_lib/server/accept_loop.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sign_lib/log/log.hpp"
#include "sign_lib/server/io_error.hpp"

namespace sign_lib::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr const char* kTarget = "sign_lib";

IoError io_error_of(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return IoError::from_errno(ec.value());
  }
  return IoError::custom(ec.message());
}

// The process or the system is short of descriptors, buffers or memory: it passes once
// connections go, and the connection waits in the listen queue meanwhile.
bool resource_shortage(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

// Takes the next waiting connection off the listener and registers it as `stream`; nothing when
// none waits. Close-on-exec is set by the accept call itself, so a worker child started at that
// moment on another thread never inherits the connection. A connection that its client gave up
// before it was taken (or an interrupted call) is passed over at once.
std::optional<boost::system::error_code> try_accept(tcp::acceptor& listener, tcp::socket& stream,
                                                    tcp::endpoint& peer) {
  for (;;) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    int fd = ::accept4(listener.native_handle(), reinterpret_cast<sockaddr*>(&address), &size,
                       SOCK_CLOEXEC);
    if (fd >= 0) {
      std::memcpy(peer.data(), &address, std::min<std::size_t>(size, peer.capacity()));
      peer.resize(std::min<std::size_t>(size, peer.capacity()));
      boost::system::error_code ec;
      stream.assign(peer.protocol(), fd, ec);
      if (ec) ::close(fd);
      return ec;
    }
    int error = errno;
    if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) return std::nullopt;
    return boost::system::error_code(error, boost::system::system_category());
  }
}

}  // namespace

void connection_task_done(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    IW_LOG_ERROR(kTarget, "[WSS][HATA] Bağlantı görevi bir istisnayla sona erdi: {}", error.what());
  } catch (...) {
    IW_LOG_ERROR(kTarget, "[WSS][HATA] Bağlantı görevi bilinmeyen bir istisnayla sona erdi.");
  }
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

asio::awaitable<void> ws_sign_server_with_ui(tcp::acceptor listener, TlsAcceptor tls,
                                             std::optional<hand_off::StatusSender> status,
                                             std::shared_ptr<hand_off::PinHandOff> hand_off,
                                             std::optional<hand_off::PinRequestSender> pin_request,
                                             std::shared_ptr<const ServerSettings> settings,
                                             std::shared_ptr<BlockingPool> pool,
                                             asio::any_io_executor connections) {
  IW_LOG_INFO(kTarget,
              "[WSS] ws_sign_server_with_ui BAŞLADI. TLS WebSocket sunucusu accept döngüsüne "
              "giriyor...");
  boost::system::error_code address_error;
  auto local = listener.local_endpoint(address_error);
  if (address_error) {
    IW_LOG_WARN(kTarget, "[WSS] local_addr okunamadı: {}", io_error_of(address_error).message());
  } else {
    IW_LOG_INFO(kTarget, "[WSS] Dinlenen adres (accept loop): {}", endpoint_text(local));
  }

  auto page_memory = std::make_shared<PageMemory>();
  auto sites = std::make_shared<const PageSites>();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  bool short_of_resources = false;  // logged once per run of such failures
  for (;;) {
    tcp::endpoint peer;
    auto strand = asio::make_strand(connections);
    tcp::socket stream(strand);
    auto accepted = try_accept(listener, stream, peer);
    if (!accepted) {
      auto [wait_error] = co_await listener.async_wait(tcp::acceptor::wait_read,
                                                       asio::as_tuple(asio::use_awaitable));
      if (!wait_error) continue;
      accepted = wait_error;
    }
    auto accept_error = *accepted;
    if (accept_error && resource_shortage(accept_error)) {
      if (!short_of_resources) {
        auto io = io_error_of(accept_error);
        IW_LOG_WARN(kTarget,
                    "[WSS][UYARI] listener.accept() geçici olarak başarısız, {} ms aralıklarla "
                    "yeniden deneniyor: kind={}, {}",
                    settings->accept_retry_pause.count(), io.kind_name(), io.message());
        short_of_resources = true;
      }
      pause.expires_after(settings->accept_retry_pause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    if (accept_error) {
      auto io = io_error_of(accept_error);
      IW_LOG_ERROR(kTarget,
                   "[WSS][HATA] listener.accept() başarısız oldu, accept döngüsü SONLANIYOR: "
                   "kind={}, {}",
                   io.kind_name(), io.message());
      break;
    }
    if (short_of_resources) {
      IW_LOG_INFO(kTarget, "[WSS] listener.accept() yeniden bağlantı kabul ediyor.");
      short_of_resources = false;
    }
    // Replies go out at once instead of waiting for the page's delayed acknowledgement
    // (about 40 ms for the greeting after the handshake answer); a failure only costs speed.
    boost::system::error_code ignored;
    stream.set_option(tcp::no_delay(true), ignored);
    IW_LOG_INFO(kTarget, "[WSS] Yeni TCP bağlantısı kabul edildi. Peer: {}", endpoint_text(peer));
    ConnectionContext context{tls,      status, hand_off,    pin_request,
                              settings, pool,   page_memory, sites};
    asio::co_spawn(strand, handle_connection(std::move(stream), std::move(context)),
                   connection_task_done);
  }

  IW_LOG_WARN(
      kTarget,
      "[WSS][UYARI] accept döngüsü sona erdi. WebSocket sunucusu DURDU (artık yeni bağlantı "
      "kabul edilmiyor).");
}

}  // namespace sign_lib::server
