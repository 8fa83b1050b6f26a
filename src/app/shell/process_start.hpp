#pragma once

namespace app::shell {

// What the process needs before anything else runs: standard descriptors 0, 1 and 2 open
// (on /dev/null when they were closed; aborts when even that fails), the soft limit of open
// descriptors raised to the hard limit, and SIGPIPE ignored, so a write to a pipe whose reader
// has gone fails with EPIPE instead of ending the process.
void prepare_process();

// Ends the process at once with `status`: standard streams are flushed, nothing else runs
// (queued log lines may be lost).
[[noreturn]] void exit_now(int status);

}  // namespace app::shell
