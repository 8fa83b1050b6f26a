/*
 * Starts the application's back end on the first resume. It asks the worker client for the
 * certificates and creates the PIN, slot, status and PIN-request channels. It then starts the
 * secure WebSocket server with the server's ends and scans the token slots. The window's ends and
 * both lists are left in App::hand_off. Each step reports on standard error, and a server that
 * cannot start is reported while the hand-off is still made.
 */
#include "app/loop/resume.hpp"

#include <fmt/format.h>

#include <string>

#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"
#include "sign_lib/server/server_thread.hpp"
#include "sign_lib/server/tls_listener.hpp"
#include "sign_lib/worker_client/client.hpp"

namespace app::loop {
namespace {

using sign_lib::log::write_stderr_line;
namespace server = sign_lib::server;

const std::string kBanner = "[WSS] " + std::string(48, '=');

// Formats the executable's path, or the error in finding it, as Ok(...) or Err(...) with the text
// quoted.
std::string exe_path_debug() {
  auto path = sign_lib::platform::current_exe();
  if (!path) return fmt::format("Err({})", sign_lib::log::debug_quote(path.error()));
  return fmt::format("Ok({})", sign_lib::log::debug_quote(path.value().string()));
}

// Binds the listener and starts the "wss-server" thread; reports as it goes.
void start_server(const server::StatusSender& status, const server::WatchReceiver& pin,
                  const server::WatchReceiver& slot, const server::PinRequestSender& pin_request) {
  write_stderr_line("\n" + kBanner);
  const std::string address = server::bind_address_text(server::kServerPort);
  write_stderr_line(fmt::format("[WSS] WSS sunucusu başlatılıyor. Hedef bind adresi: {}", address));
  write_stderr_line(fmt::format("[WSS] exe yolu: {}", exe_path_debug()));
  // The listener and its TLS acceptor are made together. When this fails no thread starts and only
  // the failure is reported.
  auto listener = server::create_secure_listener();
  if (listener) {
    write_stderr_line(
        "[WSS] Port 3857 başarıyla bağlandı ve rezerve edildi (listener + TLS acceptor hazır).");
    write_stderr_line("[WSS] call_ws_sign_server çağrılıyor (arka plan thread'i başlatılacak)...");
    // The package takes over the listener and the acceptor, together with the server's side of the
    // status, PIN, slot and PIN-request channels.
    server::WssStartPackage package{status,
                                    pin,
                                    slot,
                                    std::move(listener.value().tls),
                                    std::move(listener.value().listener),
                                    pin_request,
                                    {}};
    // A failed thread start is only reported on standard error; on_first_resume goes on in either
    // case.
    if (auto started = server::start_wss_thread(std::move(package))) {
      write_stderr_line("[THREAD] WSS thread spawn edildi (canlı).");
    } else {
      write_stderr_line(
          fmt::format("[THREAD][HATA] WSS thread spawn EDİLEMEDİ: {}", started.error()));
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
}

}  // namespace

void on_first_resume(App& app) {
  auto listing = sign_lib::worker_client::list_certificates();
  auto [pin_tx, pin_rx] = server::pin_channel();
  auto [slot_tx, slot_rx] = server::slot_channel();
  auto [status_tx, status_rx] = server::status_channel();
  auto [request_tx, request_rx] = server::pin_request_channel();

  // The listing's messages are written before the server's report and its errors after it.
  for (const auto& message : listing.messages) write_stderr_line(message);
  start_server(status_tx, pin_rx, slot_rx, request_tx);
  for (const auto& error : listing.errors) write_stderr_line(error);

  auto scan = sign_lib::worker_client::scan_tokens();
  write_stderr_line(
      "[AUTOSTART] Sistemle birlikte başlatma durumu: KAPALI (değiştirmek için "
      "--autostart=on|off)");

  // A failed listing or scan leaves an empty list rather than no hand-off, so the window always
  // gets its channel ends.
  app.hand_off.emplace(ServerHandOff{
      std::move(pin_tx), std::move(slot_tx), std::move(status_rx), std::move(request_rx),
      listing.data.value_or(std::vector<sign_lib::protocol::CertificateInfo>{}),
      scan.data.value_or(std::vector<sign_lib::protocol::TokenSlotInfo>{})});
}

}  // namespace app::loop
