/*
 * Ignores SIGPIPE and runs the worker loop when any argument is exactly --pkcs11-worker; it
 * returns 0 either way.
 */
#include "app/main_body.hpp"

#include <signal.h>

#include <string_view>

#include "worker/child_loop.hpp"

namespace app {

int main_body(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--pkcs11-worker") {
      sign_lib::worker::run_worker();
      return 0;
    }
  }
  return 0;
}

}  // namespace app
