/*
 * Runs a headless loop until the window exists. Other threads post user events through proxies
 * into a locked queue and write a byte to a non-blocking pipe. run takes the queue in batches,
 * records repaint delays and visibility in App, and sleeps in poll on the pipe's read end. Quit,
 * SIGTERM or SIGINT ends the run, and the termination handler writes to the same pipe to wake it.
 * Once the loop has ended, the queue is cleared and every post returns false.
 */
#include "app/loop/event_loop.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>

#include "app/loop/resume.hpp"
#include "sign_lib/common/unique_fd.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"

namespace app::loop {

using sign_lib::Result;
using sign_lib::UniqueFd;

// The queue and the wake-up pipe, shared by the loop and every proxy.
struct EventLoop::Shared {
  std::mutex mutex;
  std::deque<UserEvent> events;
  // Set under the mutex at the end of run and in the destructor. Posts check it under the same
  // lock, so no event is queued after it is set.
  bool ended = false;
  UniqueFd wake_read;
  UniqueFd wake_write;
};

namespace {

constexpr const char* kTarget = "Inkwarden::app";

// Set by the termination-signal handler; the pipe byte wakes the loop.
volatile sig_atomic_t termination_requested = 0;
// Holds the pipe's write end while run is active and -1 otherwise; the signal handler reads it.
std::atomic<int> signal_wake_fd{-1};

void on_termination_signal(int) {
  int saved_errno = errno;
  termination_requested = 1;
  int fd = signal_wake_fd.load();
  if (fd >= 0) {
    char byte = 'T';
    (void)!::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

class Proxy final : public EventLoopProxy {
 public:
  explicit Proxy(std::shared_ptr<EventLoop::Shared> shared) : shared_(std::move(shared)) {}
  bool post(UserEvent event) override {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->ended) return false;
      shared_->events.push_back(std::move(event));
    }
    // The write happens after the lock is released, so a slow wake-up never holds up the loop or
    // other posts.
    char byte = 'E';
    (void)!::write(shared_->wake_write.get(), &byte, 1);  // a full pipe already wakes the loop
    return true;
  }
  std::unique_ptr<EventLoopProxy> clone() const override {
    return std::make_unique<Proxy>(shared_);
  }

 private:
  std::shared_ptr<EventLoop::Shared> shared_;
};

// Handles one event; false when the loop is to end.
bool handle(App& app, const UserEvent& event) {
  // Only state is recorded here: with no window yet, Show and Hide just set the flag.
  if (const auto* repaint = std::get_if<RequestRepaint>(&event)) {
    app.repaint_delay = repaint->delay;
  } else if (std::holds_alternative<Show>(event)) {
    app.visible = true;
    IW_LOG_DEBUG(kTarget, "Kullanıcı olayı: Show (pencere görünür)");
  } else if (std::holds_alternative<Hide>(event)) {
    app.visible = false;
    IW_LOG_DEBUG(kTarget, "Kullanıcı olayı: Hide (pencere gizli)");
  } else if (std::holds_alternative<Quit>(event)) {
    return false;
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<EventLoop>> EventLoop::create() {
  int fds[2];
  // Non-blocking ends keep posts and the signal handler from blocking on a full pipe. They also
  // let the drain loop in run stop once the pipe is empty.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Result<std::unique_ptr<EventLoop>>::fail(sign_lib::platform::errno_text(errno));
  }
  auto shared = std::make_shared<Shared>();
  shared->wake_read.reset(fds[0]);
  shared->wake_write.reset(fds[1]);
  return std::unique_ptr<EventLoop>(new EventLoop(std::move(shared)));
}

EventLoop::EventLoop(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

EventLoop::~EventLoop() {
  std::lock_guard lock(shared_->mutex);
  // Marks the queue ended even if run never ran, so proxies still held elsewhere fail their posts.
  shared_->ended = true;
}

std::unique_ptr<EventLoopProxy> EventLoop::proxy() const {
  return std::make_unique<Proxy>(shared_);
}

void EventLoop::run(App& app) {
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  struct sigaction previous_term {
  }, previous_int{};
  termination_requested = 0;
  // The write end is stored before the handlers are installed, so a signal arriving right after
  // can already wake the poll.
  signal_wake_fd.store(shared_->wake_write.get());
  ::sigaction(SIGTERM, &action, &previous_term);
  ::sigaction(SIGINT, &action, &previous_int);

  IW_LOG_DEBUG(kTarget, "Olay döngüsü çalışıyor; SIGTERM/SIGINT kapatma isteği sayılır.");
  // Called after the handlers are in place, so a signal during start-up is seen at the first check
  // after the batch.
  on_first_resume(app);
  bool running = true;
  while (running) {
    std::deque<UserEvent> batch;
    {
      std::lock_guard lock(shared_->mutex);
      // The batch is swapped out so handle runs without the lock and posts from other threads are
      // not held up.
      batch.swap(shared_->events);
    }
    for (const auto& event : batch) {
      // Events after a Quit in the same batch are never handled.
      if (!handle(app, event)) {
        running = false;
        break;
      }
    }
    if (!running || termination_requested) break;
    {
      std::lock_guard lock(shared_->mutex);
      // Posts that arrived while the batch ran are handled at once, without going through poll.
      if (!shared_->events.empty()) continue;
    }
    pollfd wait{shared_->wake_read.get(), POLLIN, 0};
    // With no timeout, the poll sleeps until a post or a signal writes to the pipe. All pending
    // bytes are then read so the next poll can sleep again.
    if (::poll(&wait, 1, -1) > 0) {
      char bytes[256];
      while (::read(shared_->wake_read.get(), bytes, sizeof bytes) > 0) {
      }
    }
  }

  {
    std::lock_guard lock(shared_->mutex);
    shared_->ended = true;
    // Events still queued are dropped, and later posts see ended and return false.
    shared_->events.clear();
  }
  ::sigaction(SIGTERM, &previous_term, nullptr);
  ::sigaction(SIGINT, &previous_int, nullptr);
  signal_wake_fd.store(-1);
}

}  // namespace app::loop
