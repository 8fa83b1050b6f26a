/*
 * Runs the WSS server on a detached thread of its own. That thread builds the multi-thread
 * runtime, runs the accept loop on a one-thread I/O context until it ends, then stops the runtime.
 * The listening descriptor from the package is made non-blocking and handed to an Asio acceptor.
 * The rest of the package goes to the accept loop, together with the runtime's pool and executor
 * for the connections.
 */
#include "sign_lib/server/server_thread.hpp"

#include <fcntl.h>
#include <netinet/in.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <exception>
#include <system_error>
#include <thread>

#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"
#include "sign_lib/server/accept_loop.hpp"
#include "sign_lib/server/io_error.hpp"
#include "sign_lib/server/runtime.hpp"

namespace sign_lib::server {

namespace asio = boost::asio;

void wss_thread_entry(WssStartPackage package) {
  platform::set_current_thread_name("wss-server");
  wss_thread_main(std::move(package));
}

void wss_thread_main(WssStartPackage package) {
  log::write_stderr_line("[THREAD] WSS arka plan thread'i BAŞLADI (thread adı: wss-server).");
  std::optional<ServerRuntime> runtime;
  try {
    // The runtime's constructor throws std::system_error when a worker thread cannot start; the
    // server thread then ends without serving.
    runtime.emplace();
  } catch (const std::system_error& error) {
    log::write_stderr_line(fmt::format(
        "[THREAD][HATA] Asenkron çalışma ortamı (runtime) başlatılamadı, thread sonlanıyor: "
        "Error {{ code: {}, message: {} }}",
        error.code().value(), log::debug_quote(error.what())));
    return;
  }
  log::write_stderr_line("[THREAD] Asenkron çalışma ortamı (runtime) oluşturuldu.");

  // The accept loop runs on this thread; the connections on the runtime's threads.
  {
    asio::io_context accept_context(1);
    asio::co_spawn(accept_context, wss_server_task(std::move(package), *runtime), asio::detached);
    // This returns once the server task has ended, since nothing else holds work on this context.
    accept_context.run();
  }

  log::write_stderr_line(
      "[THREAD][UYARI] WSS arka plan thread'i SONLANIYOR (runtime block_on döndü). Sunucu artık "
      "çalışmıyor.");
  runtime->stop();
  runtime.reset();
}

asio::awaitable<void> wss_server_task(WssStartPackage package, ServerRuntime& runtime) {
  log::write_stderr_line("[THREAD] WebSocket sunucusu başlatılıyor (runtime içinde)...");
  int fd = package.listener.get();
  int flags = ::fcntl(fd, F_GETFL);
  // On either failure below, the task returns before release(), so the descriptor stays with the
  // package's listener.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    auto io = IoError::from_errno(errno);
    log::write_stderr_line(
        fmt::format("[THREAD][HATA] Listener non-blocking moda alınamadı: kind={}, {}",
                    io.kind_name(), io.message()));
    co_return;
  }

  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::acceptor listener(executor);
  boost::system::error_code assign_error;
  listener.assign(asio::ip::tcp::v4(), fd, assign_error);
  if (assign_error) {
    auto io = IoError::from_errno(assign_error.value());
    log::write_stderr_line(fmt::format(
        "[THREAD][HATA] Standart listener'dan runtime listener'ı oluşturulamadı: kind={}, {}",
        io.kind_name(), io.message()));
    co_return;
  }
  package.listener.release();
  log::write_stderr_line("[THREAD] Standart listener runtime listener'ına başarıyla dönüştürüldü.");

  // These settings are shared and read-only: every connection holds a pointer to this same copy.
  auto settings = std::make_shared<const ServerSettings>(std::move(package.settings));
  co_await ws_sign_server_with_ui(std::move(listener), std::move(package.tls),
                                  std::move(package.status), std::move(package.hand_off),
                                  std::move(package.pin_request), std::move(settings),
                                  runtime.pool(), runtime.executor());
}

Result<Unit> start_wss_thread(WssStartPackage package) {
  try {
    // Detached, so nothing waits for the server thread to end; its failures are reported only on
    // stderr.
    std::thread(wss_thread_entry, std::move(package)).detach();
    return Unit{};
  } catch (const std::system_error& failure) {
    return Result<Unit>::fail(platform::errno_text(failure.code().value()));
  }
}

}  // namespace sign_lib::server
