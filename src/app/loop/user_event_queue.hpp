#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "app/loop/user_event.hpp"
#include "sign_lib/common/result.hpp"
#include "sign_lib/common/unique_fd.hpp"

// User events posted from any thread; each post makes the queue's descriptor readable, which
// wakes the event loop's wait.
namespace app::loop {

class UserEventQueue {
 public:
  static sign_lib::Result<std::shared_ptr<UserEventQueue>> create();

  // False once the queue is closed.
  bool post(UserEvent event);
  // Everything posted so far, in order; resets the descriptor.
  std::vector<UserEvent> take_all();
  // Later posts fail; what is queued is dropped.
  void close();

  int wake_fd() const { return wake_.get(); }
  // Makes the descriptor readable without an event (for a termination signal).
  void wake() const;

  explicit UserEventQueue(sign_lib::UniqueFd wake) : wake_(std::move(wake)) {}

 private:
  std::mutex mutex_;
  std::deque<UserEvent> events_;
  bool closed_ = false;
  sign_lib::UniqueFd wake_;
};

// The loop's proxy: posts into the queue.
std::unique_ptr<EventLoopProxy> make_proxy(std::shared_ptr<UserEventQueue> queue);

}  // namespace app::loop
