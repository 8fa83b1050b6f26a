#pragma once

#include <chrono>

// The program's immediate end (a second start, an option answered at once, an event loop that
// cannot be created, the update notice's installer).
namespace app::base {

// How long an immediate end waits for the log writer.
inline constexpr std::chrono::seconds kEndLogDrainLimit{2};

// Ends the process at once with `status` after the log writer has written out the lines queued
// so far (waiting at most kEndLogDrainLimit for it). Not for signal handlers.
[[noreturn]] void end_now(int status);

}  // namespace app::base
