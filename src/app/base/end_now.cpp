/*
 * Waits up to kEndLogDrainLimit for the log writer to write out queued lines, then ends the
 * process at once through the platform's immediate exit with the given status.
 */
#include "app/base/end_now.hpp"

#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"

namespace app::base {

void end_now(int status) {
  sign_lib::log::flush(kEndLogDrainLimit);
  sign_lib::platform::exit_now(status);
}

}  // namespace app::base
