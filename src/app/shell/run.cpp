#include "app/shell/run.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "app/loop/event_loop.hpp"
#include "app/shell/process_start.hpp"
#include "app/shell/single_instance.hpp"
#include "sign_lib/log/log.hpp"

namespace app::shell {

void run(bool start_hidden) {
  auto created = loop::EventLoop::create();
  if (!created) {
    sign_lib::log::write_stderr_line(
        fmt::format("[PENCERE] Olay döngüsü oluşturulamadı: {}", created.error()));
    exit_now(1);
  }
  std::unique_ptr<loop::EventLoop> loop = std::move(created).value();
  auto proxy = loop->proxy();
  if (auto listener = instance_listener_slot().take()) {
    start_instance_listener_thread(std::move(*listener), proxy->clone());
  }
  loop::App app;
  app.proxy = std::move(proxy);
  app.start_hidden = start_hidden;
  loop->run(app);
}

}  // namespace app::shell
