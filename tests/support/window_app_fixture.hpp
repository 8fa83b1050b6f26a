/*
 * Builds an App the way the resume step leaves it, with a fake window, inert GL, a fake painter
 * and a recording proxy in place of real ones. make creates the channels first. Their receiving
 * ends go into the App's UiState, and the sending ends stay in the fixture so a test can play the
 * server. The painter's counters and the window pointer point into the fixture, so it is allocated
 * on the heap and handed out through a unique_ptr.
 */
#pragma once

#include <memory>
#include <vector>

#include "app/loop/app.hpp"
#include "app/update/update_channel.hpp"
#include "sign_lib/hand_off/channels.hpp"
#include "sign_lib/hand_off/pin_hand_off.hpp"
#include "support/window_fakes.hpp"

namespace window_fakes {

// An App as the resume step leaves it, over a fake window and a headless GUI context; the
// server's ends of the channels stay here for the test.
struct AppFixture {
  // Shared with the proxy and each of its clones, so every event the App posts ends up here.
  std::shared_ptr<std::vector<app::loop::UserEvent>> posted =
      std::make_shared<std::vector<app::loop::UserEvent>>();
  app::loop::App app{std::make_unique<RecordingProxy>(posted), false};
  // Not owning: the FakeWindow belongs to app.gl_window and lives as long as app.
  FakeWindow* window = nullptr;
  FakeLoop loop;
  // Incremented through pointers by the FakePainter the GUI creates.
  int paints = 0;
  int frees = 0;
  sign_lib::hand_off::StatusSender status_tx;
  sign_lib::hand_off::PinRequestSender pin_request_tx;
  std::shared_ptr<sign_lib::hand_off::PinHandOff> hand_off;
  app::update::UpdateSender update_tx;

  // Returns a new object whose address the painter factory captures; members not named in the
  // initializer keep their defaults, including app.
  static AppFixture* make(bool with_tray) {
    auto [status_tx, status_rx] = sign_lib::hand_off::status_channel();
    auto [request_tx, request_rx] = sign_lib::hand_off::pin_request_channel();
    auto hand_off = sign_lib::hand_off::PinHandOff::create();
    auto [update_tx, update_rx] = app::update::update_channel();
    auto* fixture = new AppFixture{.status_tx = status_tx,
                                   .pin_request_tx = request_tx,
                                   .hand_off = hand_off,
                                   .update_tx = update_tx};
    auto& app = fixture->app;
    auto window = std::make_unique<FakeWindow>();
    window->shown = true;
    fixture->window = window.get();
    app.gl_window = std::move(window);
    // The deleter does nothing because the table is a static object.
    app.gl = std::shared_ptr<const app::window::GlFunctions>(&inert_gl(), [](auto*) {});
    // The factory gives each painter it makes the fixture's paint and free counters.
    auto glue = app::window::GuiGlue::create([fixture] {
      return sign_lib::Result<std::unique_ptr<app::window::Painter>>(
          std::make_unique<FakePainter>(&fixture->paints, &fixture->frees));
    });
    app.gui = std::move(glue).value();
    // Repaint requests are posted through a clone of the proxy, so they land in posted.
    app.gui->set_repaint_callback(app::loop::on_repaint_request(app.proxy->clone()));
    app.ui.emplace(app::state::UiState{.status_rx = std::move(status_rx),
                                       .pin_request_rx = std::move(request_rx),
                                       .pin_requests = app::state::PinRequests(hand_off),
                                       .update_rx = std::move(update_rx)});
    app.close_to_tray = with_tray;
    return fixture;
  }
};

inline std::unique_ptr<AppFixture> app_fixture(bool with_tray = true) {
  return std::unique_ptr<AppFixture>(AppFixture::make(with_tray));
}

}  // namespace window_fakes
