#pragma once

#include <optional>
#include <string>

// Fatal-signal side of the panic hook (internal to the crash log).
namespace app::base::crash_signals {

// Keeps copies of both paths for the handler and installs it for SIGSEGV, SIGBUS, SIGILL,
// SIGFPE and SIGABRT; the actions found before are restored when a signal is handled.
void install(const std::optional<std::string>& crash_log, const std::string& executable);

// The next SIGABRT on this thread comes from a hook that has recorded its panic already:
// it passes straight to the previous action.
void expect_abort_on_this_thread() noexcept;

}  // namespace app::base::crash_signals
