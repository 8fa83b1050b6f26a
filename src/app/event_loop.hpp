#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/user_event.hpp"
#include "sign_lib/protocol/protocol.hpp"
#include "sign_lib/server/channels.hpp"

// A headless event loop on the main thread: user events posted from any thread through its
// proxy, and SIGTERM or SIGINT, which end it like Quit. Stands in until the window exists.
namespace app {

// What the loop's handler owns while the loop runs.
// The window's ends of the channels to the signing server, and the first lists.
struct ServerHandOff {
  sign_lib::server::WatchSender pin_tx;
  sign_lib::server::WatchSender slot_tx;
  sign_lib::server::StatusReceiver status_rx;
  sign_lib::server::PinRequestReceiver pin_request_rx;
  std::vector<sign_lib::protocol::CertificateInfo> certificates;
  std::vector<sign_lib::protocol::TokenSlotInfo> tokens;
};

struct App {
  std::unique_ptr<EventLoopProxy> proxy;
  bool start_hidden = false;
  bool visible = true;
  RepaintDelay repaint_delay;
  std::optional<ServerHandOff> hand_off;
};

// Called once, on the main thread, when the loop first runs: the window and the signing server
// start here.
void on_first_resume(App& app);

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

// Builds the loop, starts the single-instance listener when the lock was taken, and runs the
// loop until it ends. A loop that cannot be created ends the process with status 1.
void run(bool start_hidden);

}  // namespace app
