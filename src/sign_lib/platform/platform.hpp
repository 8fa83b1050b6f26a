#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sign_lib/common/operation_result.hpp"
#include "sign_lib/common/result.hpp"

// What differs between the platforms this program builds on.
namespace sign_lib::platform {

#if defined(__APPLE__)
inline constexpr std::string_view kDriverExtension = "dylib";
inline constexpr std::string_view kOsName = "macos";
#else
inline constexpr std::string_view kDriverExtension = "so";
inline constexpr std::string_view kOsName = "linux";
#endif

#if defined(__x86_64__)
inline constexpr std::string_view kArchName = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArchName = "aarch64";
#else
inline constexpr std::string_view kArchName = "unknown";
#endif

// Path of the running executable (symbolic links resolved), or the system's error text.
Result<std::filesystem::path> current_exe();

// Directory of the running executable, from which `certs` and `lib` are found (no data and one
// error when it cannot be found).
OperationResult<std::filesystem::path> exe_dir();

// The system's temporary directory: TMPDIR when set, else the platform default.
std::filesystem::path temp_dir();

// Thread names: set for the calling thread (also shown by the system where it can),
// and read back; nothing for threads this program did not name.
void set_current_thread_name(std::string_view name);
std::optional<std::string> current_thread_name();
// The calling thread's name as set above (cut to 63 bytes at a character boundary), or an empty
// text. Async-signal-safe: reads a fixed per-thread buffer.
const char* current_thread_name_raw() noexcept;

// Numeric id of the calling thread as the system counts it.
unsigned long current_thread_id();

// Writes all of `bytes` to `fd`, retrying interrupted and partial writes; false when a write
// fails. Async-signal-safe.
bool write_all(int fd, std::string_view bytes) noexcept;

// Text of an errno value.
std::string errno_text(int error);

// Ends the process at once with `status`: standard streams are flushed, nothing else runs
// (log lines still queued are lost unless the log was flushed first).
[[noreturn]] void exit_now(int status);

}  // namespace sign_lib::platform
