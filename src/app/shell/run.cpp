/*
 * Creates the desktop loop, hands the single-instance listener to its thread with its own proxy
 * clone, and runs an App until the loop ends.
 */
#include "app/shell/run.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/base/end_now.hpp"
#include "app/loop/app.hpp"
#include "app/loop/desktop_loop.hpp"
#include "app/shell/single_instance.hpp"
#include "sign_lib/log/log.hpp"

namespace app::shell {

void run(bool start_hidden) {
  auto loop = loop::DesktopLoop::create();
  if (!loop) {
    sign_lib::log::write_stderr_line(
        fmt::format("[PENCERE] Olay döngüsü oluşturulamadı: {}", loop.error()));
    base::end_now(1);
  }
  auto proxy = loop.value()->proxy();
  // take empties the slot, so the listener is handed out once; it is empty when the lock was
  // skipped.
  if (auto listener = instance_listener_slot().take()) {
    start_instance_listener_thread(std::move(*listener), proxy->clone());
  }
  {
    // The inner block destroys the App while the loop object still exists.
    loop::App app(std::move(proxy), start_hidden);
    loop.value()->run(app);
  }
}

}  // namespace app::shell
