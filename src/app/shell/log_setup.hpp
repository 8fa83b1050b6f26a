#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "sign_lib/log/log.hpp"

// The per-user log directory, the structured log writer and the standard-error redirect.
namespace app::shell {

inline constexpr const char* kTraceFileName = "app_trace.log";

// The log directory of this process: computed by the first call, the same value afterwards.
const std::optional<std::filesystem::path>& log_dir();

// The first usable candidate: HOME/Library/Logs/<display name>, HOME/Library/Application
// Support/<display name>/logs (both only for an absolute HOME), <temp dir>/<app id>-logs.
std::optional<std::filesystem::path> resolve_log_dir();

// Creates the directory (with parents) and app_trace.log in it; true when both worked.
bool log_dir_usable(const std::filesystem::path& directory);

// `directory`/app_trace.log, or nothing.
std::optional<std::filesystem::path> trace_file_path(
    const std::optional<std::filesystem::path>& directory);

// Installs the process-wide collector writing to app_trace.log of `directory`, or to standard
// error when there is none or the file cannot be opened. Nothing when one is installed already.
std::unique_ptr<sign_lib::log::WriterGuard> setup_log_writer(
    const std::optional<std::filesystem::path>& directory);

// Makes app_trace.log of `directory` the process's standard error; failures are silent.
void redirect_stderr(const std::filesystem::path& directory);

}  // namespace app::shell
