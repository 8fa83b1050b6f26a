/*
 * Keeps one desktop instance per user through a Unix socket in the temp directory, named with the
 * application id and the user id. take_single_instance_lock binds it and parks the listener in a
 * process-wide slot until run starts the listener thread. When the address is taken it probes the
 * socket. A same-user instance that answers is sent SHOW, and this process ends with 0. Otherwise
 * the file is treated as stale, unlinked and bound again. The listener thread posts Show for each
 * accepted connection, whatever it reads.
 */
#include "app/shell/single_instance.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "app/base/end_now.hpp"
#include "app/base/identity.hpp"
#include "sign_lib/common/result.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"

namespace app::shell {
namespace {

using sign_lib::platform::errno_text;

using SocketResult = sign_lib::Result<UniqueFd, int>;

SocketResult unix_socket() {
  // Close-on-exec keeps the socket out of any child process started later.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SocketResult::fail(errno);
  return UniqueFd(fd);
}

// Fills `address`; a path that does not fit (with its terminating NUL) is ENAMETOOLONG.
int socket_address(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string& text = path.native();
  address = {};
  address.sun_family = AF_UNIX;
  // A path of exactly sizeof sun_path characters already fails, since the terminating NUL would
  // not fit.
  if (text.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  // An embedded NUL would silently shorten the path the socket binds to.
  if (text.find('\0') != std::string::npos) return EINVAL;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return 0;
}

SocketResult bind_listener(const std::filesystem::path& path) {
  sockaddr_un address;
  if (int error = socket_address(path, address)) return SocketResult::fail(error);
  auto created = unix_socket();
  if (!created) return created;
  UniqueFd listener = std::move(created.value());
  // An existing socket file makes bind fail with EADDRINUSE, which take_single_instance_lock
  // treats as a possible running instance.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 128) != 0) {
    return SocketResult::fail(errno);
  }
  return listener;
}

SocketResult connect_to(const std::filesystem::path& path) {
  sockaddr_un address;
  if (int error = socket_address(path, address)) return SocketResult::fail(error);
  auto created = unix_socket();
  if (!created) return created;
  UniqueFd stream = std::move(created.value());
  int rc;
  do {
    rc = ::connect(stream.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return SocketResult::fail(errno);
  return stream;
}

// True when an instance of this user answers at `path`. A socket held by another user is not
// ours to hand over to: it counts as stale (and, not being removable, makes the lock skip).
bool running_instance_answers(const std::filesystem::path& path) {
  auto probe = connect_to(path);
  if (!probe) return false;
  ucred peer{};
  socklen_t size = sizeof peer;
  // When the peer check itself fails, the socket still counts as answering.
  if (::getsockopt(probe->get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
      peer.uid != ::getuid()) {
    return false;
  }
  return true;
}

}  // namespace

std::filesystem::path single_instance_socket_path() {
  return single_instance_socket_path(::getuid());
}

// The user id in the name gives each user a separate socket.
std::filesystem::path single_instance_socket_path(uid_t uid) {
  return sign_lib::platform::temp_dir() /
         fmt::format("{}-single-instance-{}.sock", base::kApplicationId, uid);
}

void InstanceListenerSlot::put(UniqueFd listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::optional<UniqueFd> InstanceListenerSlot::take() {
  std::lock_guard lock(mutex_);
  // exchange leaves the slot empty, so a second take gets nothing.
  return std::exchange(listener_, std::nullopt);
}

InstanceListenerSlot& instance_listener_slot() {
  static InstanceListenerSlot slot;
  return slot;
}

void take_single_instance_lock() {
  auto path = single_instance_socket_path();
  auto bound = bind_listener(path);
  if (bound) {
    instance_listener_slot().put(std::move(bound.value()));
    return;
  }
  // Any other bind error runs this process without a lock and without a listener.
  if (bound.error() != EADDRINUSE) {
    sign_lib::log::write_stderr_line(fmt::format(
        "[INSTANCE] Kilit soketi bağlanamadı ({}); kilit atlanıyor.", errno_text(bound.error())));
    return;
  }
  // False covers both no answer and another user's socket, and both lead to the unlink.
  if (running_instance_answers(path)) {
    IW_LOG_INFO(
        base::kLogTarget,
        "Bu markanın başka bir örneği zaten çalışıyor; öne getirilip bu örnek kapatılıyor.");
    notify_running_instance();
    // end_now does not return, so the code below runs only for a stale socket.
    base::end_now(0);
  }
  ::unlink(path.c_str());
  auto again = bind_listener(path);
  if (again) {
    instance_listener_slot().put(std::move(again.value()));
    return;
  }
  sign_lib::log::write_stderr_line(fmt::format(
      "[INSTANCE] Eski kilit temizlendikten sonra bile bağlanamadı ({}); kilit atlanıyor.",
      errno_text(again.error())));
}

void notify_running_instance() {
  auto stream = connect_to(single_instance_socket_path());
  if (!stream) {
    sign_lib::log::write_stderr_line(
        fmt::format("[INSTANCE] Çalışan örneğe bağlanılamadı: {}", errno_text(stream.error())));
    return;
  }
  // The content is not checked by the listener, since any connection means show.
  sign_lib::platform::write_all(stream->get(), "SHOW");
}

void instance_listener_loop(UniqueFd listener, std::unique_ptr<loop::EventLoopProxy> proxy) {
  for (;;) {
    int accepted = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno == EINTR) continue;
      sign_lib::log::write_stderr_line(
          fmt::format("[INSTANCE] accept() hatası: {}", errno_text(errno)));
      // Pauses after errors other than EINTR, so a persistent failure does not spin the thread.
      std::this_thread::sleep_for(kAcceptRetryPause);
      continue;
    }
    UniqueFd connection(accepted);
    timeval timeout{};
    // Only whole seconds are used for the receive timeout.
    timeout.tv_sec = kListenerReadTimeout.count();
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char discarded[16];
    // One read of at most 16 bytes, retried only on EINTR; timeout, end of stream or data all lead
    // to the same post.
    while (::read(connection.get(), discarded, sizeof discarded) < 0 && errno == EINTR) {
    }
    // The post result is ignored; after the loop ends, posts just return false.
    proxy->post(loop::Show{});
  }
}

void start_instance_listener_thread(UniqueFd listener,
                                    std::unique_ptr<loop::EventLoopProxy> proxy) {
  try {
    // The thread is detached and owns the listener and the proxy for the rest of the process.
    std::thread([listener = std::move(listener), proxy = std::move(proxy)]() mutable {
      sign_lib::platform::set_current_thread_name("single-instance");
      instance_listener_loop(std::move(listener), std::move(proxy));
    }).detach();
  } catch (const std::system_error&) {
    sign_lib::log::write_stderr_line(
        "[INSTANCE] Dinleyici iş parçacığı başlatılamadı; ikinci çalıştırmalar pencereyi öne "
        "getiremeyecek.");
  }
}

}  // namespace app::shell
