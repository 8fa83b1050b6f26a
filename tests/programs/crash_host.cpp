// Sets up logging and the panic hook as the program does, then dies as its argument says:
//   fatal-named       explicit fatal call on the thread "wss-server"
//   exception-unnamed std::runtime_error escaping an unnamed thread
//   throw-int         an int escaping the main thread
//   segv              a write through a null pointer on the main thread
// Before dying it prints "LOCATION <file:line:column>" of an explicit fatal call.
#include <cstdio>
#include <source_location>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "app/base/crash_log.hpp"
#include "app/base/log_setup.hpp"
#include "app/shell/process_start.hpp"
#include "sign_lib/platform/platform.hpp"

namespace {

[[noreturn]] void fatal_on_named_thread() {
  std::thread([] {
    sign_lib::platform::set_current_thread_name("wss-server");
    auto here = std::source_location::current();
    std::printf("LOCATION %s:%u:%u\n", here.file_name(), here.line(), here.column());
    std::fflush(stdout);
    app::base::fatal("Marka ikonu okunamadı", here);
  }).join();
  std::abort();
}

[[noreturn]] void exception_on_unnamed_thread() {
  std::thread([] { throw std::runtime_error("beklenmeyen hata: 42"); }).join();
  std::abort();
}

void write_through_null() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

}  // namespace

int main(int argc, char** argv) {
  app::shell::prepare_process();
  sign_lib::platform::set_current_thread_name("main");
  const auto& directory = app::base::log_dir();
  auto guard = app::base::setup_log_writer(directory);
  if (directory) app::base::redirect_stderr(*directory);
  app::base::install_panic_hook();

  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "fatal-named") fatal_on_named_thread();
  if (mode == "exception-unnamed") exception_on_unnamed_thread();
  if (mode == "throw-int") throw 7;
  if (mode == "segv") write_through_null();
  return 3;
}
