// The user-event queue: posts from other threads wake the loop's descriptor, in order, and fail
// once the queue is closed.
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "app/loop/user_event_queue.hpp"

namespace {

bool readable(int fd, int timeout_ms) {
  pollfd wait{fd, POLLIN, 0};
  // With one descriptor, poll returns 1 only once it is readable. A timeout of 0 checks without
  // waiting, so the tests use it to assert that no wake is pending.
  return ::poll(&wait, 1, timeout_ms) == 1;
}

TEST(UserEventQueue, PostsFromAnotherThreadWakeAndArriveInOrder) {
  auto queue = app::loop::UserEventQueue::create().value();
  auto proxy = app::loop::make_proxy(queue);
  EXPECT_FALSE(readable(queue->wake_fd(), 0));
  // The clone is held in a shared_ptr owned by the thread's lambda; posts made through it reach
  // the original queue in order.
  std::thread poster([clone = std::shared_ptr(proxy->clone())] {
    clone->post(app::loop::Show{});
    clone->post(app::loop::Hide{});
    clone->post(app::loop::Quit{});
  });
  poster.join();
  EXPECT_TRUE(readable(queue->wake_fd(), 1000));
  auto events = queue->take_all();
  ASSERT_EQ(events.size(), 3U);
  EXPECT_TRUE(std::holds_alternative<app::loop::Show>(events[0]));
  EXPECT_TRUE(std::holds_alternative<app::loop::Hide>(events[1]));
  EXPECT_TRUE(std::holds_alternative<app::loop::Quit>(events[2]));
  // Draining the queue with take_all also clears the wake descriptor.
  EXPECT_FALSE(readable(queue->wake_fd(), 0));
}

TEST(UserEventQueue, PostsFailOnceClosed) {
  auto queue = app::loop::UserEventQueue::create().value();
  auto proxy = app::loop::make_proxy(queue);
  EXPECT_TRUE(proxy->post(app::loop::Show{}));
  queue->close();
  EXPECT_FALSE(proxy->post(app::loop::Show{}));
  // The Show posted before close is not returned either, so closing discards queued events as well
  // as refusing new ones.
  EXPECT_TRUE(queue->take_all().empty());
}

}  // namespace
