#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Structured log events: level, target, source location, message and fields. Until a collector
// is installed, events are written straight to standard error.
namespace sign_lib::log {

enum class Level { trace, debug, info, warn, error };

struct Field {
  std::string name;
  std::string value;  // already rendered
};

// A field shown in its display form (the text as it is).
Field display(std::string name, std::string_view value);
// A field shown in its diagnostic form (a quoted, escaped string).
Field debug(std::string name, std::string_view value);
Field debug(std::string name, bool value);
// A text literal is a text, not a bool.
inline Field debug(std::string name, const char* value) {
  return debug(std::move(name), std::string_view(value));
}

void emit(Level level, std::string_view target, const std::source_location& location,
          std::string_view message, std::initializer_list<Field> fields = {});

// Quoted, escaped rendering of a text for diagnostics: "a\"b\n".
std::string debug_quote(std::string_view text);
// Diagnostic rendering of a list of texts: ["a", "b"].
std::string debug_list(const std::vector<std::string>& texts);

// Writes one whole line (a line feed is added) to standard error with one write call.
void write_stderr_line(std::string_view line);

// Owner of the collector's writer thread; releasing it writes out what is queued.
class WriterGuard {
 public:
  virtual ~WriterGuard() = default;
};

inline constexpr std::size_t kQueueCapacity = 128000;

// Installs the process-wide collector writing through a lossy queue of `capacity` lines to
// `fd` (which the collector then owns, unless it is 2). Returns nothing when one is installed.
std::unique_ptr<WriterGuard> install_collector(int fd, std::size_t capacity = kQueueCapacity);

// Waits until the collector's writer has written out the lines queued before this call, at most
// `limit`; true when they were all written (also when no collector is installed). For a process
// that ends without releasing the guard; not for signal handlers.
bool flush(std::chrono::milliseconds limit);

}  // namespace sign_lib::log

#define IW_LOG(level, target, ...) \
  ::sign_lib::log::emit(level, target, std::source_location::current(), ::fmt::format(__VA_ARGS__))
#define IW_LOG_FIELDS(level, target, fields, ...)                       \
  ::sign_lib::log::emit(level, target, std::source_location::current(), \
                        ::fmt::format(__VA_ARGS__), fields)
#define IW_LOG_TRACE(target, ...) IW_LOG(::sign_lib::log::Level::trace, target, __VA_ARGS__)
#define IW_LOG_DEBUG(target, ...) IW_LOG(::sign_lib::log::Level::debug, target, __VA_ARGS__)
#define IW_LOG_INFO(target, ...) IW_LOG(::sign_lib::log::Level::info, target, __VA_ARGS__)
#define IW_LOG_WARN(target, ...) IW_LOG(::sign_lib::log::Level::warn, target, __VA_ARGS__)
#define IW_LOG_ERROR(target, ...) IW_LOG(::sign_lib::log::Level::error, target, __VA_ARGS__)
