#include "app/main_body.hpp"
#include "app/process_start.hpp"
#include "sign_lib/platform/platform.hpp"

int main(int argc, char** argv) {
  app::prepare_process();
  sign_lib::platform::set_current_thread_name("main");
  return app::main_body(argc, argv);
}
