#pragma once

namespace app::shell {

// What the process needs before anything else runs: standard descriptors 0, 1 and 2 open
// (on /dev/null when they were closed; aborts when even that fails), the soft limit of open
// descriptors raised to the hard limit, and SIGPIPE ignored, so a write to a pipe whose reader
// has gone fails with EPIPE instead of ending the process.
void prepare_process();

}  // namespace app::shell
