#pragma once

#include <memory>
#include <string>

#include "app/loop/app.hpp"
#include "app/loop/user_event.hpp"
#include "sign_lib/common/result.hpp"

// A headless event loop on the main thread: user events posted from any thread through its
// proxy, and SIGTERM or SIGINT, which end it like Quit.
namespace app::loop {

class EventLoop {
 public:
  // The system's error text when the loop cannot be set up.
  static sign_lib::Result<std::unique_ptr<EventLoop>> create();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  std::unique_ptr<EventLoopProxy> proxy() const;
  // Runs until Quit or a termination signal; posts after that fail.
  void run(App& app);

  struct Shared;

 private:
  explicit EventLoop(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace app::loop
