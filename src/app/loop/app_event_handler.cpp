/*
 * Turns the event loop's notifications and posted user events into window actions. Close, redraw,
 * resize and input go to the window and the GUI glue, while Show, Hide, Quit and repaint requests
 * arrive through the proxy. The GUI's repaint callback and the tray menu post through proxies from
 * any thread. set_window_visible and schedule_next_wakeup keep the visible flag and the next
 * wake-up in step.
 */
#include <mutex>

#include "app/loop/app.hpp"
#include "sign_lib/common/overloaded.hpp"

namespace app::loop {
namespace {

using sign_lib::Overloaded;

// Splits a duration into whole seconds and the rest in nanoseconds, so 1.25 s becomes {1,
// 250000000}; the toolkit's no-repaint value becomes a default RepaintDelay.
RepaintDelay repaint_delay_of(std::chrono::nanoseconds delay) {
  if (delay == window::GuiGlue::kNoRepaint) return RepaintDelay{};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
  return RepaintDelay{static_cast<std::uint64_t>(seconds.count()),
                      static_cast<std::uint32_t>((delay - seconds).count())};
}

bool is_zero(const RepaintDelay& delay) { return delay.seconds == 0 && delay.nanoseconds == 0; }

}  // namespace

void App::new_events(LoopControl&, StartCause cause) {
  // A deadline set through schedule_next_wakeup has passed, so the scheduled frame is drawn now.
  if (cause == StartCause::resume_time_reached && gl_window) gl_window->request_redraw();
}

void App::window_event(LoopControl& loop, const window::WindowEvent& event) {
  if (!gl_window) return;
  if (std::holds_alternative<window::CloseRequested>(event)) {
    // Without a tray the close ends the loop. With one, the window only hides and the wake-up is
    // rescheduled under the hidden frame cap.
    if (close_to_tray) {
      set_window_visible(*this, false);
      schedule_next_wakeup(*this, loop);
    } else {
      loop.exit();
    }
    return;
  }
  if (std::holds_alternative<window::RedrawRequested>(event)) {
    frame(loop);
    return;
  }
  if (const auto* resized = std::get_if<window::Resized>(&event)) {
    // A zero size, as while minimised, is not passed on to the surface.
    if (resized->width > 0 && resized->height > 0) {
      gl_window->resize_surface(resized->width, resized->height);
    }
  }
  // Resizes fall through to here as well; the glue's answer says whether the event needs a new
  // frame.
  if (gui && gui->on_window_event(event)) gl_window->request_redraw();
}

void App::user_event(LoopControl& loop, UserEvent event) {
  std::visit(Overloaded{
                 [&](const RequestRepaint& repaint) {
                   repaint_delay = repaint.delay;
                   // A zero delay means now, so a visible window redraws at once. Any other delay
                   // is kept and used when the next wake-up is scheduled after a frame.
                   if (is_zero(repaint.delay) && visible && gl_window) gl_window->request_redraw();
                 },
                 [&](const Show&) { set_window_visible(*this, true); },
                 [&](const Hide&) { set_window_visible(*this, false); },
                 [&](const Quit&) { loop.exit(); },
             },
             event);
}

void App::exiting(LoopControl&) {
  if (gui) gui->free_gl_objects();
}

void set_window_visible(App& app, bool visible) {
  if (visible) {
    app.visible = true;
    if (app.gui) app.gui->force_next_paint();
    if (app.gl_window) {
      app.gl_window->set_visible(true);
      app.gl_window->restore();
      app.gl_window->focus();
      app.gl_window->request_redraw();
    }
    return;
  }
  // Hiding is ignored without a tray, so the window cannot disappear with no way to bring it back.
  if (!app.close_to_tray) return;
  app.visible = false;
  if (app.gl_window) app.gl_window->set_visible(false);
}

window::GuiGlue::RepaintCallback on_repaint_request(std::unique_ptr<EventLoopProxy> proxy) {
  struct Shared {
    // The callback is copied into the toolkit and may run on several threads; the mutex keeps them
    // from using the one proxy at the same time.
    std::mutex mutex;
    std::unique_ptr<EventLoopProxy> proxy;
  };
  auto shared = std::make_shared<Shared>();
  shared->proxy = std::move(proxy);
  return [shared](std::chrono::nanoseconds delay) {
    std::lock_guard lock(shared->mutex);
    shared->proxy->post(RequestRepaint{repaint_delay_of(delay)});  // fails once the loop ended
  };
}

void on_tray_menu_event(EventLoopProxy& proxy, std::string_view item_id) {
  if (item_id == "tray_show") {
    proxy.post(Show{});
  } else if (item_id == "tray_hide") {
    proxy.post(Hide{});
  } else if (item_id == "tray_quit") {
    proxy.post(Quit{});
  }
}

}  // namespace app::loop
