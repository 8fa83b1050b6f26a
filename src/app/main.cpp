/*
 * Entry point: opens the standard descriptors, ignores SIGPIPE, names the thread and runs the
 * shell's main body.
 */
#include "app/shell/main_body.hpp"
#include "app/shell/process_start.hpp"
#include "sign_lib/platform/platform.hpp"

int main(int argc, char** argv) {
  app::shell::prepare_process();
  sign_lib::platform::set_current_thread_name("main");
  return app::shell::main_body(argc, argv);
}
