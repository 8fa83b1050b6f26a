/*
 * Wraps GLFW on X11 together with GLib's default main context, which the object keeps acquired for
 * its whole life. The event loop calls pump to read events, then take_events and
 * take_redraw_request to drain what was queued. wait sleeps in one poll over GLib's descriptors,
 * the X connection and the caller's wake-up descriptor.
 */
#include "app/window/display.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <glib.h>

#include <algorithm>
#include <climits>

namespace app::window {
namespace {

// The windowing layer's text for its last error.
std::string glfw_error_text() {
  const char* description = nullptr;
  glfwGetError(&description);
  return description ? description : "bilinmeyen hata";
}

int milliseconds_until(std::optional<Display::Clock::time_point> deadline) {
  if (!deadline) return -1;
  // The time left is rounded up so the wait does not end short of the deadline, then clamped: a
  // past deadline gives 0 and a very distant one gives INT_MAX.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Display::Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

}  // namespace

sign_lib::Result<std::unique_ptr<Display>> Display::open() {
  glfwInitHint(GLFW_JOYSTICK_HAT_BUTTONS, GLFW_FALSE);
  if (!glfwInit()) {
    return sign_lib::Result<std::unique_ptr<Display>>::fail(glfw_error_text());
  }
  return std::unique_ptr<Display>(new Display());
}

Display::Display() { g_main_context_acquire(g_main_context_default()); }

Display::~Display() {
  g_main_context_release(g_main_context_default());
  glfwTerminate();
}

void Display::pump() { glfwPollEvents(); }

std::vector<WindowEvent> Display::take_events() {
  std::vector<WindowEvent> events;
  events.swap(events_);
  return events;
}

void Display::queue_event(WindowEvent event) { events_.push_back(std::move(event)); }

bool Display::take_redraw_request() {
  bool requested = redraw_requested_;
  redraw_requested_ = false;
  return requested;
}

bool Display::wait(std::optional<Clock::time_point> deadline, int wake_fd) {
  GMainContext* context = g_main_context_default();
  ::Display* x_display = glfwGetX11Display();

  gint priority = 0;
  g_main_context_prepare(context, &priority);
  std::vector<GPollFD> fds(8);
  gint glib_timeout = 0;
  gint count;
  // g_main_context_query returns how many descriptors it needs, so the array grows and is queried
  // again until they fit. For example, 11 needed with 8 slots resizes the array to 11.
  while ((count = g_main_context_query(context, priority, &glib_timeout, fds.data(),
                                       static_cast<gint>(fds.size()))) >
         static_cast<gint>(fds.size())) {
    fds.resize(static_cast<std::size_t>(count));
  }
  fds.resize(static_cast<std::size_t>(count));
  const std::size_t glib_count = fds.size();
  // The extra descriptors go after GLib's, so only the first glib_count are handed back to
  // g_main_context_check.
  fds.push_back(GPollFD{wake_fd, G_IO_IN, 0});
  if (x_display) fds.push_back(GPollFD{ConnectionNumber(x_display), G_IO_IN, 0});

  int timeout = milliseconds_until(deadline);
  // The sooner of the caller's deadline and GLib's next timeout wins; -1 on either side means no
  // limit.
  if (glib_timeout >= 0) timeout = timeout < 0 ? glib_timeout : std::min(timeout, glib_timeout);
  // Events already read into the client's queue do not show on the descriptor.
  if (x_display && XPending(x_display) > 0) timeout = 0;
  if (redraw_requested_) timeout = 0;

  g_poll(fds.data(), static_cast<guint>(fds.size()), timeout);

  if (g_main_context_check(context, priority, fds.data(), static_cast<gint>(glib_count))) {
    g_main_context_dispatch(context);
  }
  return deadline && Clock::now() >= *deadline;
}

}  // namespace app::window
