#pragma once

namespace sign_lib::worker {

// The worker child's main routine: one response line per non-blank request line on standard
// input; returns when the input ends or cannot be read.
void run_worker();

}  // namespace sign_lib::worker
