#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

// The panic hook and crash_log.txt. A panic is any fatal error: an explicit `fatal` call, an
// exception that reaches std::terminate, or a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) on any thread. Each logs an ERROR event to standard error (app_trace.log after the
// redirect; written at once, since the process ends right after), appends a crash block to
// crash_log.txt and hands over to what was installed before, so the process aborts.
//
// Location texts: the source location for `fatal`; "<bilinmiyor>:0:0" for std::terminate;
// "<sinyal SIGSEGV>:0:0" (with the signal's name) for a fatal signal, whose payload is always
// "<metne çevrilemeyen panic payload>".
namespace app::base {

inline constexpr const char* kCrashLogFileName = "crash_log.txt";
inline constexpr std::string_view kTerminateLocation = "<bilinmiyor>:0:0";

// crash_log.txt in the log directory, or nothing when there is no log directory.
std::optional<std::filesystem::path> crash_log_path();

// "YYYY-MM-DD HH:MM:SS UTC" of now, or of `now`; a time before 1970 gives 1970-01-01 00:00:00.
std::string utc_timestamp_string();
std::string utc_timestamp_string(std::chrono::system_clock::time_point now);

// Appends "[OK] [<time>] Panic yakalayıcı devrede. Uygulama sorunsuz başlatıldı." to
// crash_log.txt; failures are ignored.
void write_start_line();

// Installs the terminate handler and the fatal-signal handlers (once per process). Call after
// the log directory is known and the standard-error redirect is done.
void install_panic_hook();

// Records the panic (event and crash block); the caller then ends the process.
void crash_panic_hook(std::string_view payload, std::string_view location);

// An explicit fatal error: records it and aborts.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location location = std::source_location::current());

}  // namespace app::base
