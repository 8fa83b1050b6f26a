/*
 * Platform helpers with a macOS and a Linux branch. They locate the running executable and its
 * directory, pick the temporary directory, name and identify threads, write to descriptors and end
 * the process. set_current_thread_name fills two per-thread copies: a std::string for ordinary
 * readers and a fixed buffer that current_thread_name_raw returns without allocating.
 */
#include "sign_lib/platform/platform.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "sign_lib/common/text.hpp"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace sign_lib::platform {

namespace {
// Empty until the thread calls set_current_thread_name, so unnamed threads read back nothing.
thread_local std::optional<std::string> thread_name;
// Constant-initialised, so a signal handler can read it without touching thread-local set-up.
thread_local char thread_name_raw[64] = {};
}  // namespace

Result<std::filesystem::path> current_exe() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // The first call, with no buffer, only stores the needed size; the second fills the buffer,
  // whose trailing NULs are why c_str() is passed below.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return Result<std::filesystem::path>::fail("executable path unavailable");
  }
  std::error_code ec;
  auto resolved = std::filesystem::canonical(buffer.c_str(), ec);
  if (ec) return Result<std::filesystem::path>::fail(ec.message());
  return resolved;
#else
  std::error_code ec;
  // A read failure is reported through errno_text of the error code's value.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return Result<std::filesystem::path>::fail(errno_text(ec.value()));
  }
  return path;
#endif
}

OperationResult<std::filesystem::path> exe_dir() {
  auto exe = platform::current_exe();
  if (!exe) {
    return OperationResult<std::filesystem::path>::failure(
        {}, {fmt::format("Uygulamanın çalıştığı dizin bulunamadı: {}", exe.error())});
  }
  // The parent when the last component is a name, "." or ".."; a root or empty path is kept.
  std::string text = exe.value().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::filesystem::path path(text);
  // Example: "/usr/bin/tool//" is trimmed to "/usr/bin/tool" and gives "/usr/bin"; "/" has no
  // relative path and is returned unchanged.
  if (!path.has_relative_path())
    return OperationResult<std::filesystem::path>::success(exe.value());
  return OperationResult<std::filesystem::path>::success(path.parent_path());
}

std::filesystem::path temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
#if defined(__APPLE__)
  char buffer[PATH_MAX];
  size_t n = confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
  // confstr returns the size needed including the terminator, so zero or a value above the buffer
  // size means no usable result.
  if (n > 0 && n <= sizeof buffer) return buffer;
#endif
  return "/tmp";
}

void set_current_thread_name(std::string_view name) {
  thread_name = std::string(name);
  // At most 63 bytes ending on a character boundary, leaving room for the terminator written next.
  const std::size_t raw_length = text::utf8_prefix(name, sizeof thread_name_raw - 1).size();
  std::memcpy(thread_name_raw, name.data(), raw_length);
  thread_name_raw[raw_length] = '\0';
  // The name shown by the system is cut to its first 15 bytes, without regard to character
  // boundaries.
  std::string short_name(name.substr(0, 15));
#if defined(__APPLE__)
  pthread_setname_np(short_name.c_str());
#else
  // The main thread's system name is the process name (ps, pgrep); it stays as it is.
  if (::syscall(SYS_gettid) != ::getpid()) pthread_setname_np(pthread_self(), short_name.c_str());
#endif
}

std::optional<std::string> current_thread_name() { return thread_name; }

const char* current_thread_name_raw() noexcept { return thread_name_raw; }

unsigned long current_thread_id() {
#if defined(__APPLE__)
  uint64_t id = 0;
  pthread_threadid_np(nullptr, &id);
  return static_cast<unsigned long>(id);
#else
  // The kernel thread id, which equals the process id for the main thread.
  return static_cast<unsigned long>(::syscall(SYS_gettid));
#endif
}

// The system's message follows the locale, whose encoding need not be UTF-8.
bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A write interrupted by a signal is retried; a zero-byte write counts as failure so the loop
    // cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string errno_text(int error) {
  // Example: error 2 renders as the system's message, made valid UTF-8, followed by " (os error
  // 2)".
  return text::utf8_lossy(std::error_code(error, std::generic_category()).message()) +
         " (os error " + std::to_string(error) + ")";
}

void exit_now(int status) {
  // Flushes every C stdio stream; _exit then skips atexit handlers and static destructors.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace sign_lib::platform
