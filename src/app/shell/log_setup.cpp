/*
 * Chooses one log directory per process and points the log collector and standard error at its
 * app_trace.log. log_dir caches resolve_log_dir under call_once. resolve_log_dir tries its
 * candidates in order and tests each one by creating the directory and opening the trace file.
 * setup_log_writer and redirect_stderr each open the file again on their own, so every writer
 * appends at the end. When no directory works, logging stays on standard error.
 */
#include "app/shell/log_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "app/shell/identity.hpp"
#include "sign_lib/platform/platform.hpp"

namespace app::shell {
namespace {

int open_for_append(const std::filesystem::path& file) {
  // O_APPEND makes each write land at the current end, so the collector's and standard error's
  // descriptors interleave lines instead of overwriting each other.
  return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

}  // namespace

const std::optional<std::filesystem::path>& log_dir() {
  static std::once_flag once;
  static std::optional<std::filesystem::path> directory;
  // call_once makes concurrent first calls compute the directory only once.
  std::call_once(once, [] { directory = resolve_log_dir(); });
  return directory;
}

std::optional<std::filesystem::path> resolve_log_dir() {
  std::vector<std::filesystem::path> candidates;
  const char* home = std::getenv("HOME");
  // A relative HOME skips both Library candidates, leaving only the temp directory.
  if (home != nullptr && home[0] == '/') {
    std::filesystem::path library = std::filesystem::path(home) / "Library";
    candidates.push_back(library / "Logs" / kDisplayName);
    candidates.push_back(library / "Application Support" / kDisplayName / "logs");
  }
  candidates.push_back(sign_lib::platform::temp_dir() / (std::string(kApplicationId) + "-logs"));
  for (const auto& candidate : candidates) {
    // Testing creates the directory and the trace file, so the chosen directory already exists
    // when it is returned.
    if (log_dir_usable(candidate)) return candidate;
  }
  return std::nullopt;
}

bool log_dir_usable(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return false;
  int fd = open_for_append(directory / kTraceFileName);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<std::filesystem::path> trace_file_path(
    const std::optional<std::filesystem::path>& directory) {
  if (!directory) return std::nullopt;
  return *directory / kTraceFileName;
}

std::unique_ptr<sign_lib::log::WriterGuard> setup_log_writer(
    const std::optional<std::filesystem::path>& directory) {
  // Standard error is the fallback when there is no directory or the open fails.
  int fd = 2;
  if (directory) {
    int opened = open_for_append(*directory / kTraceFileName);
    if (opened >= 0) fd = opened;
  }
  auto guard = sign_lib::log::install_collector(fd);
  // Only a descriptor opened here is closed; descriptor 2 is never closed.
  if (!guard && fd != 2) ::close(fd);
  return guard;
}

void redirect_stderr(const std::filesystem::path& directory) {
  // Opened separately from the collector's descriptor; both append to the same file.
  int fd = open_for_append(directory / kTraceFileName);
  if (fd < 0) return;
  // dup2 gives descriptor 2 without close-on-exec; `fd` stays open for the process's life.
  if (::dup2(fd, 2) < 0) ::close(fd);
}

}  // namespace app::shell
