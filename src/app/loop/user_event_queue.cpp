/*
 * Connects worker threads to the event loop: a mutex-guarded deque of events plus an eventfd the
 * loop waits on. post appends under the lock and then writes 1 to the eventfd, and take_all reads
 * it back to zero and moves every queued event out. close refuses later posts and drops what is
 * queued. QueueProxy wraps the shared queue, so every clone posts into the same one.
 */
#include "app/loop/user_event_queue.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "sign_lib/platform/platform.hpp"

namespace app::loop {
namespace {

class QueueProxy final : public EventLoopProxy {
 public:
  explicit QueueProxy(std::shared_ptr<UserEventQueue> queue) : queue_(std::move(queue)) {}
  bool post(UserEvent event) override { return queue_->post(std::move(event)); }
  std::unique_ptr<EventLoopProxy> clone() const override {
    // A clone shares the queue rather than copying it.
    return std::make_unique<QueueProxy>(queue_);
  }

 private:
  std::shared_ptr<UserEventQueue> queue_;
};

}  // namespace

sign_lib::Result<std::shared_ptr<UserEventQueue>> UserEventQueue::create() {
  // Non-blocking, so reading a zero counter in take_all returns at once instead of stalling the
  // loop; without semaphore mode one read clears the whole count.
  sign_lib::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    return sign_lib::Result<std::shared_ptr<UserEventQueue>>::fail(
        sign_lib::platform::errno_text(errno));
  }
  return std::make_shared<UserEventQueue>(std::move(wake));
}

bool UserEventQueue::post(UserEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    events_.push_back(std::move(event));
  }
  // Written outside the lock so a waking reader does not wait on the mutex.
  wake();
  return true;
}

void UserEventQueue::wake() const {
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);  // a full counter already wakes the loop
}

std::vector<UserEvent> UserEventQueue::take_all() {
  std::uint64_t count = 0;
  (void)!::read(wake_.get(), &count, sizeof count);
  // The counter is read before the lock: an event pushed after that read leaves the counter
  // non-zero, so the loop wakes once more rather than missing it.
  std::lock_guard lock(mutex_);
  std::vector<UserEvent> events(std::make_move_iterator(events_.begin()),
                                std::make_move_iterator(events_.end()));
  events_.clear();
  return events;
}

void UserEventQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  events_.clear();
}

std::unique_ptr<EventLoopProxy> make_proxy(std::shared_ptr<UserEventQueue> queue) {
  return std::make_unique<QueueProxy>(std::move(queue));
}

}  // namespace app::loop
