// Runs the single-instance lock step as the program does and, when the lock was taken, the
// listener thread with a proxy that prints "Show" for every event. Prints "LOCKED" or "NOLOCK"
// after the lock step; ends when standard input ends.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/log_setup.hpp"
#include "app/process_start.hpp"
#include "app/single_instance.hpp"
#include "sign_lib/platform/platform.hpp"

namespace {

class PrintingProxy final : public app::EventLoopProxy {
 public:
  bool post(app::UserEvent event) override {
    if (std::holds_alternative<app::Show>(event)) {
      std::fputs("Show\n", stdout);
      std::fflush(stdout);
    }
    return true;
  }
  std::unique_ptr<app::EventLoopProxy> clone() const override {
    return std::make_unique<PrintingProxy>();
  }
};

}  // namespace

int main() {
  app::prepare_process();
  sign_lib::platform::set_current_thread_name("main");
  const auto& directory = app::log_dir();
  auto guard = app::setup_log_writer(directory);
  if (directory) app::redirect_stderr(*directory);

  app::take_single_instance_lock();
  auto listener = app::instance_listener_slot().take();
  std::fputs(listener ? "LOCKED\n" : "NOLOCK\n", stdout);
  std::fflush(stdout);
  if (listener) {
    app::start_instance_listener_thread(std::move(*listener), std::make_unique<PrintingProxy>());
  }
  char buffer[64];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
