#include "sign_lib/server/tls_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "sign_lib/log/log.hpp"
#include "sign_lib/server/io_error.hpp"

namespace sign_lib::server {
namespace {

constexpr const char* kTarget = "sign_lib::tls";
constexpr int kBacklog = 128;

}  // namespace

std::string bind_address_text(std::uint16_t port) { return fmt::format("127.0.0.1:{}", port); }

Result<SecureListener, ErrorChain> create_secure_listener(const ListenerOptions& options) {
  using Out = Result<SecureListener, ErrorChain>;
  const std::string address = bind_address_text(options.port);
  IW_LOG_INFO(kTarget, "[BIND] create_secure_listener çağrıldı. Hedef adres: {}", address);

  auto tls = load_tls_config(options);
  if (!tls) return Out::fail(tls.error());

  IW_LOG_INFO(kTarget, "[BIND] TCP portu bağlanıyor (bind): {}", address);
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  // Port 0 leaves the choice to the kernel; getsockname below logs the port actually bound.
  socket_address.sin_port = htons(options.port);
  ::inet_pton(AF_INET, "127.0.0.1", &socket_address.sin_addr);

  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // bind_error holds the errno of the first failing step, socket creation included, and 0 means
  // every step succeeded. The || chain stops at the first failing call, so errno still belongs to
  // that call.
  int bind_error = listener.valid() ? 0 : errno;
  if (bind_error == 0) {
    int on = 1;
    // SO_REUSEADDR lets a restarted server bind the port again while old connections are still in
    // TIME_WAIT.
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&socket_address),
               sizeof socket_address) != 0 ||
        ::listen(listener.get(), kBacklog) != 0) {
      bind_error = errno;
    }
  }
  if (bind_error != 0) {
    // The socket is closed before reporting, so no partly set up descriptor is kept.
    listener.reset();
    auto io = IoError::from_errno(bind_error);
    IW_LOG_ERROR(kTarget,
                 "[BIND][HATA] {} adresine bağlanılamadı! kind={}, raw_os_error={}, mesaj={}",
                 address, io.kind_name(), io.raw_os_error_debug(), io.message());
    // Adds hints for the usual causes; other codes get only the general message above.
    switch (bind_error) {
      case EADDRINUSE:
        IW_LOG_ERROR(kTarget,
                     "[BIND][HATA] Port ZATEN KULLANIMDA. Uygulamanın başka bir örneği çalışıyor "
                     "olabilir.");
        break;
      case EACCES:
      case EPERM:
        IW_LOG_ERROR(kTarget,
                     "[BIND][HATA] İZİN REDDEDİLDİ. Güvenlik duvarı / yetki sorunu olabilir.");
        break;
      case EADDRNOTAVAIL:
        IW_LOG_ERROR(
            kTarget,
            "[BIND][HATA] Adres kullanılamıyor. Bind adresi ({}) bu makinede geçerli değil.",
            address);
        break;
      default:
        break;
    }
    return Out::fail(ErrorChain(fmt::format("{} adresine bağlanılamadı", address), io.message()));
  }

  sockaddr_in bound{};
  socklen_t bound_size = sizeof bound;
  // Failing to read the bound address is only a warning, because the socket is already listening.
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_size) == 0) {
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &bound.sin_addr, ip, sizeof ip);
    IW_LOG_INFO(kTarget, "[BIND] BAŞARILI. Bağlanılan gerçek adres: {}:{}", ip,
                ntohs(bound.sin_port));
  } else {
    IW_LOG_WARN(kTarget, "[BIND] Bağlandı ama local_addr okunamadı: {}",
                IoError::from_errno(errno).message());
  }

  int flags = ::fcntl(listener.get(), F_GETFL);
  // Sets O_NONBLOCK while keeping the existing flags. On failure the listener is not returned.
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    auto io = IoError::from_errno(errno);
    IW_LOG_ERROR(kTarget, "[BIND][HATA] Listener non-blocking moda alınamadı: kind={}, {}",
                 io.kind_name(), io.message());
    return Out::fail(ErrorChain("set_nonblocking başarısız", io.message()));
  }

  IW_LOG_INFO(kTarget, "[BIND] TLS WebSocket dinleyicisi (STD) oluşturuldu: wss://{}", address);
  return SecureListener{std::move(listener), std::move(tls).value()};
}

}  // namespace sign_lib::server
