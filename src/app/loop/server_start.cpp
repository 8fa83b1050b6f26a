/*
 * Starts the signing server's thread and logs each step between two banner lines.
 * call_ws_sign_server logs the bind address and the executable path, then creates the TLS
 * listener. On success it moves the listener and TLS acceptor into a WssStartPackage with the
 * status sender, PIN hand-off and PIN request sender, and starts the server thread. On failure it
 * logs the error chain and the likely causes. It returns the spawn result.
 */
#include "app/loop/server_start.hpp"

#include <fmt/format.h>

#include <string>

#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"
#include "sign_lib/server/server_thread.hpp"
#include "sign_lib/server/tls_listener.hpp"

namespace app::loop {
namespace {

using sign_lib::log::write_stderr_line;
namespace server = sign_lib::server;

// The first use has a blank line above it and the last one a blank line below, which frames the
// block in the log.
const std::string kBanner = "[WSS] " + std::string(48, '=');

// Renders the lookup result in debug form, Ok("…") or Err("…"), so a missing executable path is
// logged instead of stopping the start.
std::string exe_path_debug() {
  auto path = sign_lib::platform::current_exe();
  if (!path) return fmt::format("Err({})", sign_lib::log::debug_quote(path.error()));
  return fmt::format("Ok({})", sign_lib::log::debug_quote(path.value().string()));
}

}  // namespace

bool call_ws_sign_server(const sign_lib::hand_off::StatusSender& status,
                         const std::shared_ptr<sign_lib::hand_off::PinHandOff>& hand_off,
                         const sign_lib::hand_off::PinRequestSender& pin_request) {
  bool started = false;
  write_stderr_line("\n" + kBanner);
  write_stderr_line(fmt::format("[WSS] WSS sunucusu başlatılıyor. Hedef bind adresi: {}",
                                server::bind_address_text(server::kServerPort)));
  write_stderr_line(fmt::format("[WSS] exe yolu: {}", exe_path_debug()));
  // Binding and the TLS setup happen here; either failing lands in the else branch with the whole
  // cause chain.
  auto listener = server::create_secure_listener();
  if (listener) {
    write_stderr_line(
        "[WSS] Port 3857 başarıyla bağlandı ve rezerve edildi (listener + TLS acceptor hazır).");
    write_stderr_line("[WSS] call_ws_sign_server çağrılıyor (arka plan thread'i başlatılacak)...");
    server::WssStartPackage package{status,
                                    hand_off,
                                    std::move(listener.value().tls),
                                    std::move(listener.value().listener),
                                    pin_request,
                                    {}};
    auto spawned = server::start_wss_thread(std::move(package));
    // A bound listener alone is not enough: started stays false unless the thread was really
    // spawned.
    started = spawned.ok();
    if (started) {
      write_stderr_line("[THREAD] WSS thread spawn edildi (canlı).");
    } else {
      write_stderr_line(
          fmt::format("[THREAD][HATA] WSS thread spawn EDİLEMEDİ: {}", spawned.error()));
    }
    write_stderr_line("[WSS] WebSocket arka plan servisi aktif (spawn tamamlandı).");
  } else {
    write_stderr_line(
        fmt::format("[WSS][KRİTİK HATA] Güvenli listener oluşturulamadı! Sebep zinciri: {}",
                    listener.error().full()));
    write_stderr_line(
        "[WSS][KRİTİK HATA] (Olası nedenler: sertifika/anahtar dosyası eksik, port zaten "
        "kullanımda, ya da izin sorunu.)");
    write_stderr_line(
        "[WSS][KRİTİK HATA] WebSocket sunucusu BAŞLATILAMADI çünkü listener/acceptor "
        "oluşturulamadı.");
  }
  write_stderr_line(kBanner + "\n");
  return started;
}

}  // namespace app::loop
