#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "sign_lib/log/log.hpp"

// The per-user log directory, the structured log writer and the standard-error redirect.
namespace app::base {

inline constexpr const char* kTraceFileName = "app_trace.log";

// The log directory of this process: computed by the first call, the same value afterwards.
const std::optional<std::filesystem::path>& log_dir();

// The first usable candidate: HOME/Library/Logs/<display name>, HOME/Library/Application
// Support/<display name>/logs (both only for an absolute HOME), <temp dir>/<app id>-logs.
std::optional<std::filesystem::path> resolve_log_dir();

// Where a candidate lies: in the user's own home, or in the temporary folder that every user
// may write to.
enum class LogDirPlace { home, shared };

// Creates the directory (missing parts with mode 0700) and app_trace.log in it; true when both
// worked. A shared candidate must be a real directory owned by this user (not a symbolic link).
// The directory itself is made private (0700) when this user owns it.
bool log_dir_usable(const std::filesystem::path& directory, LogDirPlace place = LogDirPlace::home);

// Opens a log or crash file for appending: created 0600 when missing, never through a symbolic
// link. Async-signal-safe.
int open_log_file(const char* path);

// `directory`/app_trace.log, or nothing.
std::optional<std::filesystem::path> trace_file_path(
    const std::optional<std::filesystem::path>& directory);

// Installs the process-wide collector writing to app_trace.log of `directory`, or to standard
// error when there is none or the file cannot be opened. Nothing when one is installed already.
std::unique_ptr<sign_lib::log::WriterGuard> setup_log_writer(
    const std::optional<std::filesystem::path>& directory);

// Makes app_trace.log of `directory` the process's standard error; failures are silent.
void redirect_stderr(const std::filesystem::path& directory);

}  // namespace app::base
