// Runs the single-instance lock step as the program does and, when the lock was taken, the
// listener thread with a proxy that prints "Show" for every event. Prints "LOCKED" or "NOLOCK"
// after the lock step; ends when standard input ends.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/base/log_setup.hpp"
#include "app/shell/process_start.hpp"
#include "app/shell/single_instance.hpp"
#include "sign_lib/platform/platform.hpp"

namespace {

class PrintingProxy final : public app::loop::EventLoopProxy {
 public:
  bool post(app::loop::UserEvent event) override {
    if (std::holds_alternative<app::loop::Show>(event)) {
      std::fputs("Show\n", stdout);
      std::fflush(stdout);
    }
    return true;
  }
  std::unique_ptr<app::loop::EventLoopProxy> clone() const override {
    return std::make_unique<PrintingProxy>();
  }
};

}  // namespace

int main() {
  app::shell::prepare_process();
  sign_lib::platform::set_current_thread_name("main");
  const auto& directory = app::base::log_dir();
  auto guard = app::base::setup_log_writer(directory);
  if (directory) app::base::redirect_stderr(*directory);

  app::shell::take_single_instance_lock();
  auto listener = app::shell::instance_listener_slot().take();
  std::fputs(listener ? "LOCKED\n" : "NOLOCK\n", stdout);
  std::fflush(stdout);
  if (listener) {
    app::shell::start_instance_listener_thread(std::move(*listener),
                                               std::make_unique<PrintingProxy>());
  }
  char buffer[64];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
