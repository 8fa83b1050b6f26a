#pragma once

#include <memory>
#include <string>

#include "app/loop/app.hpp"
#include "app/loop/user_event.hpp"

// A headless event loop on the main thread: user events posted from any thread through its
// proxy, and SIGTERM or SIGINT, which end it like Quit. Stands in until the window exists.
namespace app::loop {

class EventLoop {
 public:
  // Nothing and the system's error text in `error` when the loop cannot be set up.
  static std::unique_ptr<EventLoop> create(std::string& error);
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
