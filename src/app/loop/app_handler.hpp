#pragma once

#include <chrono>

#include "app/loop/user_event.hpp"
#include "app/window/window_event.hpp"

namespace app::window {
class Display;
}

// What the event loop tells its application, and what the application may ask of the loop.
namespace app::loop {

// Why the loop woke up.
enum class StartCause { init, poll, wait_cancelled, resume_time_reached };

class LoopControl {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~LoopControl() = default;
  // Ends the loop after the current pass.
  virtual void exit() = 0;
  // Runs the next pass at once.
  virtual void set_poll() = 0;
  // Waits for the next event without a deadline.
  virtual void set_wait() = 0;
  virtual void set_wait_until(Clock::time_point deadline) = 0;
  // The windowing layer's connection; none without a display.
  virtual window::Display* display() = 0;
};

class AppHandler {
 public:
  virtual ~AppHandler() = default;
  virtual void resumed(LoopControl& loop) = 0;
  virtual void window_event(LoopControl& loop, const window::WindowEvent& event) = 0;
  virtual void user_event(LoopControl& loop, UserEvent event) = 0;
  virtual void new_events(LoopControl& loop, StartCause cause) = 0;
  virtual void exiting(LoopControl& loop) = 0;
};

}  // namespace app::loop
