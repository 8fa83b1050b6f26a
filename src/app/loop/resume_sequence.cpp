/*
 * Builds the desktop application when the loop first resumes. App::resumed checks for a display,
 * sets up OpenGL with the brand icon, and creates the GUI glue with its painter, repaint callback
 * and fonts. It then starts the update thread, lists certificates, starts the signing server with
 * the hand-off channels, scans tokens and fills the UI state. Last it builds the tray, moves the
 * window, GL functions and glue into the App, and centres and shows the window unless it starts
 * hidden in the tray.
 */
#include <fmt/format.h>

#include "app/assets/pictures.hpp"
#include "app/loop/app.hpp"
#include "app/loop/server_start.hpp"
#include "app/ui/fonts_setup.hpp"
#include "app/update/update_check.hpp"
#include "app/window/brand_icon.hpp"
#include "app/window/display.hpp"
#include "app/window/gl_window.hpp"
#include "app/window/opengl_painter.hpp"
#include "app/window/opengl_report.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/worker_client/client.hpp"

namespace app::loop {
namespace {

using sign_lib::log::write_stderr_line;
namespace protocol = sign_lib::protocol;
namespace worker_client = sign_lib::worker_client;

// Places the window's outer frame in the middle of its monitor when the monitor is larger.
void centre_window(window::Window& window) {
  auto monitor = window.current_monitor();
  if (!monitor) return;
  const window::PixelSize outer = window.outer_size();
  // An exact fit also returns, so the offset is never zero or negative.
  if (monitor->width <= outer.width || monitor->height <= outer.height) return;
  // Halves are integer divisions: a 1920-wide monitor at x 0 with an 800-wide frame gives x = 0 +
  // 1120 / 2 = 560.
  window.set_outer_position(monitor->x + (monitor->width - outer.width) / 2,
                            monitor->y + (monitor->height - outer.height) / 2);
}

void build_tray(App& app) {
  // The tray callback holds its own proxy clone through a shared_ptr copied into the lambda, so it
  // does not reach through app.proxy.
  std::shared_ptr<EventLoopProxy> proxy = app.proxy->clone();
  auto icon = tray::TrayIcon::create(assets::brand_png(), [proxy](std::string_view item_id) {
    on_tray_menu_event(*proxy, item_id);
  });
  if (!icon) {
    write_stderr_line(fmt::format("[TRAY] Tepsi simgesi oluşturulamadı: {}", icon.error()));
    return;
  }
  app.tray_icon = std::move(icon).value();
  // Set only after the icon exists, so a failed tray leaves closing the window as a real close.
  app.close_to_tray = true;
}

}  // namespace

void App::resumed(LoopControl& loop) {
  // gui is assigned only at the end of a successful run, so later resumes return here; every
  // failure before that also exits the loop.
  if (gui) return;

  window::Display* display = loop.display();
  if (!display) {
    window::report_opengl_unavailable("pencere sistemi bağlantısı yok");
    loop.exit();
    return;
  }
  const assets::RgbaImage icon = window::load_brand_icon_rgba();
  const window::IconPixels icon_pixels{icon.width, icon.height, icon.rgba};
  auto setup = window::set_up_opengl(*display, &icon_pixels, window::probe_opengl_painter);
  if (!setup) {
    window::report_opengl_unavailable(setup.error());
    loop.exit();
    return;
  }
  // Held locally until everything below has worked, then moved into gl together with the window
  // and glue.
  std::shared_ptr<const window::GlFunctions> functions = setup.value().gl;
  auto glue =
      window::GuiGlue::create([&functions] { return window::create_opengl_painter(*functions); });
  if (!glue) {
    window::report_opengl_unavailable(glue.error());
    loop.exit();
    return;
  }
  // Repaint requests reach the loop as user events through a separate proxy clone.
  glue.value()->set_repaint_callback(on_repaint_request(proxy->clone()));
  ui::install_fonts(*glue.value());

  // The sending end goes to the update thread and the receiving end into the UI state.
  auto [update_tx, update_rx] = update::update_channel();
  update::start_update_thread(std::move(update_tx));

  auto listing = worker_client::list_certificates();
  auto hand_off = sign_lib::hand_off::PinHandOff::create();
  auto [status_tx, status_rx] = sign_lib::hand_off::status_channel();
  auto [request_tx, request_rx] = sign_lib::hand_off::pin_request_channel();

  // Worker messages are logged before the server's banner block and listing errors after it.
  for (const auto& message : listing.messages) write_stderr_line(message);
  // The returned bool is not used, so the window opens whether or not the server thread runs.
  call_ws_sign_server(status_tx, hand_off, request_tx);
  for (const auto& error : listing.errors) write_stderr_line(error);

  // A failed listing counts as no certificates, which then sets no_card_open.
  auto certificates = std::move(listing.data).value_or(std::vector<protocol::CertificateInfo>{});
  // Scan errors are dropped here and leave an empty token list.
  auto tokens = worker_client::scan_tokens().data.value_or(std::vector<protocol::TokenSlotInfo>{});
  write_stderr_line(
      "[AUTOSTART] Sistemle birlikte başlatma durumu: KAPALI (değiştirmek için "
      "--autostart=on|off)");

  const bool no_certificates = certificates.empty();
  ui.emplace(state::UiState{
      .status_rx = std::move(status_rx),
      .pin_request_rx = std::move(request_rx),
      .pin_requests = state::PinRequests(std::move(hand_off)),
      .update_rx = std::move(update_rx),
      .certificates = std::move(certificates),
      .tokens = std::move(tokens),
      .no_card_open = no_certificates,
  });

  build_tray(*this);
  if (start_hidden && !tray_icon) {
    write_stderr_line(
        "[TRAY] --minimized istendi ama tepsiye küçültme kullanılamıyor; pencere görünür "
        "açılıyor.");
  }

  gl_window = std::move(setup.value().window);
  gl = std::move(functions);
  gui = std::move(glue).value();
  centre_window(*gl_window);
  // Hiding needs both the request and a tray icon; otherwise the window would have no way back to
  // the screen.
  const bool hide = start_hidden && tray_icon;
  if (!hide) gl_window->set_visible(true);
  visible = !hide;
  gl_window->request_redraw();
}

}  // namespace app::loop
