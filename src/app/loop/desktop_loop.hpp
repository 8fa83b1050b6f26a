#pragma once

#include <memory>
#include <optional>

#include "app/loop/app_handler.hpp"
#include "app/loop/user_event_queue.hpp"
#include "app/window/display.hpp"
#include "sign_lib/common/result.hpp"

// The desktop event loop on the main thread: the display's events, user events posted from
// any thread, redraw requests delivered at the end of each pass, and one wait over all of them.
// SIGTERM and SIGINT end it like Quit.
namespace app::loop {

class DesktopLoop final : public LoopControl {
 public:
  // Connects to the display; the error is the windowing layer's text.
  static sign_lib::Result<std::unique_ptr<DesktopLoop>> create();

  std::unique_ptr<EventLoopProxy> proxy() const { return make_proxy(queue_); }

  // Runs until told to end; later posts fail.
  void run(AppHandler& handler);

  void exit() override { exit_requested_ = true; }
  void set_poll() override { flow_ = Flow::poll; }
  void set_wait() override { flow_ = Flow::wait; }
  void set_wait_until(Clock::time_point deadline) override {
    flow_ = Flow::wait_until;
    deadline_ = deadline;
  }
  window::Display* display() override { return display_.get(); }

  DesktopLoop(std::unique_ptr<window::Display> display, std::shared_ptr<UserEventQueue> queue)
      : display_(std::move(display)), queue_(std::move(queue)) {}

 private:
  enum class Flow { poll, wait, wait_until };
  // One pass: notifications, user events, window events, then the pending redraw.
  void pass(AppHandler& handler, StartCause cause, bool first);
  StartCause wait();

  std::unique_ptr<window::Display> display_;
  std::shared_ptr<UserEventQueue> queue_;
  Flow flow_ = Flow::wait;
  Clock::time_point deadline_{};
  bool exit_requested_ = false;
};

}  // namespace app::loop
