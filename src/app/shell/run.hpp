#pragma once

namespace app::shell {

// Builds the event loop, starts the single-instance listener when the lock was taken, and runs
// the loop until it ends. A loop that cannot be created ends the process with status 1.
void run(bool start_hidden);

}  // namespace app::shell
