/*
 * Drives the desktop application in passes. Each pass tells the handler why it woke, delivers
 * queued user events, then the display's window events, then at most one redraw. Afterwards it
 * waits on the display and the queue's wake-up descriptor until an event arrives or the handler's
 * deadline passes. A SIGTERM or SIGINT handler sets a flag and writes to that descriptor, so the
 * wait returns and the loop ends after the current pass.
 */
#include "app/loop/desktop_loop.hpp"

#include "sign_lib/log/log.hpp"

#include <signal.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace app::loop {
namespace {

// The termination-signal handler's only link to the loop: the queue's wake-up descriptor.
std::atomic<int> termination_wake_fd{-1};
// Checked after each pass. Only the signal handler sets it, and it is cleared when a run starts.
volatile sig_atomic_t termination_requested = 0;

void on_termination_signal(int) {
  // errno is saved and restored because write may change it underneath the interrupted code.
  const int saved_errno = errno;
  termination_requested = 1;
  const int fd = termination_wake_fd.load();
  if (fd >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
  errno = saved_errno;
}

// Routes SIGTERM and SIGINT to the loop while it runs.
class TerminationSignals {
 public:
  explicit TerminationSignals(int wake_fd) {
    // A request left over from an earlier run is cleared. The descriptor is stored before the
    // handlers are installed, so a signal arriving at once can already wake the wait.
    termination_requested = 0;
    termination_wake_fd.store(wake_fd);
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, &previous_term_);
    ::sigaction(SIGINT, &action, &previous_int_);
  }
  ~TerminationSignals() {
    ::sigaction(SIGTERM, &previous_term_, nullptr);
    ::sigaction(SIGINT, &previous_int_, nullptr);
    termination_wake_fd.store(-1);
  }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  struct sigaction previous_term_ {};
  struct sigaction previous_int_ {};
};

}  // namespace

sign_lib::Result<std::unique_ptr<DesktopLoop>> DesktopLoop::create() {
  using Failure = sign_lib::Result<std::unique_ptr<DesktopLoop>>;
  // The queue is made before the display is opened; a failure in either step returns that step's
  // error text.
  auto queue = UserEventQueue::create();
  if (!queue) return Failure::fail(queue.error());
  auto display = window::Display::open();
  if (!display) return Failure::fail(display.error());
  return std::make_unique<DesktopLoop>(std::move(display).value(), std::move(queue).value());
}

void DesktopLoop::run(AppHandler& handler) {
  TerminationSignals signals(queue_->wake_fd());
  IW_LOG_DEBUG("Inkwarden::app", "Olay döngüsü çalışıyor; SIGTERM/SIGINT kapatma isteği sayılır.");
  StartCause cause = StartCause::init;
  bool first = true;
  while (true) {
    // Only the first pass carries StartCause::init and calls resumed; every later cause comes from
    // wait.
    pass(handler, cause, first);
    first = false;
    if (exit_requested_ || termination_requested) break;
    cause = wait();
  }
  // Closing the queue before exiting makes posts from other threads fail from here on.
  queue_->close();
  handler.exiting(*this);
}

void DesktopLoop::pass(AppHandler& handler, StartCause cause, bool first) {
  handler.new_events(*this, cause);
  if (first) handler.resumed(*this);
  display_->pump();
  for (auto& event : queue_->take_all()) {
    // Events after an exit request are dropped, because take_all has already removed them from the
    // queue.
    if (exit_requested_) return;
    handler.user_event(*this, std::move(event));
  }
  for (const auto& event : display_->take_events()) {
    if (exit_requested_) return;
    handler.window_event(*this, event);
  }
  if (!exit_requested_ && display_->take_redraw_request()) {
    handler.window_event(*this, window::RedrawRequested{});
  }
}

StartCause DesktopLoop::wait() {
  switch (flow_) {
    case Flow::poll:
      // A deadline of now makes the wait gather whatever is ready without sleeping.
      display_->wait(Clock::now(), queue_->wake_fd());
      return StartCause::poll;
    case Flow::wait:
      display_->wait(std::nullopt, queue_->wake_fd());
      return StartCause::wait_cancelled;
    case Flow::wait_until:
      // The display's answer tells a reached deadline apart from an earlier wake-up by an event or
      // a post.
      return display_->wait(deadline_, queue_->wake_fd()) ? StartCause::resume_time_reached
                                                          : StartCause::wait_cancelled;
  }
  return StartCause::wait_cancelled;
}

}  // namespace app::loop
