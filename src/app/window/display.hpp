#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app/window/window_event.hpp"
#include "sign_lib/common/result.hpp"

// The connection to the windowing system: events of the window, redraw requests, and the one
// wait of the event loop over the display, GLib's sources and the loop's own wake-up descriptor.
namespace app::window {

class Display {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to the display; the error is the windowing layer's text.
  static sign_lib::Result<std::unique_ptr<Display>> open();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Reads what the display sent and queues the window's events.
  void pump();
  std::vector<WindowEvent> take_events();
  void queue_event(WindowEvent event);

  void request_redraw() { redraw_requested_ = true; }
  bool redraw_requested() const { return redraw_requested_; }
  bool take_redraw_request();

  // Waits until the display or a GLib source has something, `wake_fd` is readable or the
  // deadline passes (none: no deadline; a deadline in the past: no wait), then runs the GLib
  // sources that are ready. True when the deadline was reached.
  bool wait(std::optional<Clock::time_point> deadline, int wake_fd);

 private:
  Display();
  std::vector<WindowEvent> events_;
  bool redraw_requested_ = false;
};

}  // namespace app::window
