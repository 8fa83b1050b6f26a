/*
 * Chooses and prepares the log directory and opens its trace file. resolve_log_dir tries two
 * folders under $HOME/Library, then a shared folder in the temp directory. It takes the first one
 * it can create privately, claim and append a trace file to, and log_dir caches that choice once
 * per process. setup_log_writer and redirect_stderr open the trace file inside the chosen
 * directory; every log and crash file is opened through open_log_file.
 */
#include "app/base/log_setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/identity.hpp"
#include "sign_lib/common/unique_fd.hpp"
#include "sign_lib/platform/platform.hpp"

namespace app::base {
namespace {

int open_for_append(const std::filesystem::path& file) { return open_log_file(file.c_str()); }

// Like create_directories, but the parts it makes are private to the user.
bool create_private_directories(const std::filesystem::path& directory) {
  std::filesystem::path part;
  for (const auto& component : directory) {
    // Each prefix is made in turn, for example /a then /a/b. Parts that already exist are accepted
    // with their mode unchanged; claim_directory then checks the last one.
    part /= component;
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The directory as it is (a symbolic link is refused in the shared folder), owned by this
// user when it is shared; made 0700 when the user owns it.
bool claim_directory(const std::filesystem::path& directory, LogDirPlace place) {
  // In the shared folder, O_NOFOLLOW makes the open fail when the final component is a symbolic
  // link.
  const int no_follow = place == LogDirPlace::shared ? O_NOFOLLOW : 0;
  sign_lib::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_follow));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) return false;
  const bool own = info.st_uid == ::geteuid();
  // A shared directory owned by another user is refused. A home-folder directory not owned by this
  // user is used as it is, with its mode unchanged.
  if (place == LogDirPlace::shared && !own) return false;
  // fchmod acts on the open descriptor, so the mode changes on the directory that fstat examined.
  if (own && (info.st_mode & 0777) != 0700) return ::fchmod(fd.get(), 0700) == 0;
  return true;
}

}  // namespace

int open_log_file(const char* path) {
  // O_NOFOLLOW refuses a symbolic link as the file. Mode 0600 applies only when the file is
  // created, and O_APPEND sends every write to the current end.
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

const std::optional<std::filesystem::path>& log_dir() {
  static std::once_flag once;
  static std::optional<std::filesystem::path> directory;
  // Resolved on the first call only; later calls return the cached result even if directories
  // change afterwards.
  std::call_once(once, [] { directory = resolve_log_dir(); });
  return directory;
}

std::optional<std::filesystem::path> resolve_log_dir() {
  std::vector<std::filesystem::path> candidates;
  const char* home = std::getenv("HOME");
  // Only an absolute HOME is used; an unset or relative one goes straight to the shared folder.
  if (home != nullptr && home[0] == '/') {
    std::filesystem::path library = std::filesystem::path(home) / "Library";
    candidates.push_back(library / "Logs" / kDisplayName);
    candidates.push_back(library / "Application Support" / kDisplayName / "logs");
  }
  for (const auto& candidate : candidates) {
    if (log_dir_usable(candidate)) return candidate;
  }
  auto shared = sign_lib::platform::temp_dir() / (std::string(kApplicationId) + "-logs");
  if (log_dir_usable(shared, LogDirPlace::shared)) return shared;
  return std::nullopt;
}

bool log_dir_usable(const std::filesystem::path& directory, LogDirPlace place) {
  if (!create_private_directories(directory) || !claim_directory(directory, place)) return false;
  // A directory counts as usable only if its trace file can actually be opened for append.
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
  // Falls back to standard error when there is no directory or the trace file cannot be opened.
  int fd = 2;
  if (directory) {
    int opened = open_for_append(*directory / kTraceFileName);
    if (opened >= 0) fd = opened;
  }
  auto guard = sign_lib::log::install_collector(fd);
  // When no collector is returned, an opened trace file is closed here; descriptor 2 is never
  // closed.
  if (!guard && fd != 2) ::close(fd);
  return guard;
}

void redirect_stderr(const std::filesystem::path& directory) {
  int fd = open_for_append(directory / kTraceFileName);
  if (fd < 0) return;
  // dup2 gives descriptor 2 without close-on-exec; `fd` stays open for the process's life.
  if (::dup2(fd, 2) < 0) ::close(fd);
}

}  // namespace app::base
