/*
 * Records panics on the ordinary, non-signal path and installs the process-wide hooks.
 * install_panic_hook passes the crash log path and executable to the signal side, then chains a
 * terminate handler. crash_panic_hook is reached from fatal and from that handler; it gathers
 * time, thread, executable and backtrace, writes the ERROR event to descriptor 2 and appends a
 * block to the crash log. It uses the same crash_text builders as the signal handler, so both
 * produce identical layouts. Before each abort the thread is marked so the SIGABRT handler does
 * not record the panic again.
 */
#include "app/base/crash_log.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "app/base/crash_signals.hpp"
#include "app/base/crash_text.hpp"
#include "app/base/log_setup.hpp"
#include "sign_lib/common/text.hpp"
#include "sign_lib/platform/platform.hpp"

namespace app::base {
namespace {

using crash_text::TextWriter;

constexpr int kMaxFrames = 128;
// The handler that was in place before install_panic_hook; on_terminate calls it after recording,
// so earlier behaviour still runs.
std::terminate_handler previous_terminate = nullptr;

// Opens, appends and closes on each call; the text is dropped silently when there is no log
// directory or the open fails.
void append_to_crash_log(std::string_view text) {
  auto path = crash_log_path();
  if (!path) return;
  int fd = open_log_file(path->c_str());
  if (fd < 0) return;
  sign_lib::platform::write_all(fd, text);
  ::close(fd);
}

// Frame lines "   i: <symbol>" joined by line feeds, each symbol as backtrace_symbols_fd
// writes it, so this text matches the one a signal handler writes.
std::string backtrace_text() {
  void* frames[kMaxFrames];
  int count = ::backtrace(frames, kMaxFrames);
  // backtrace_symbols_fd only writes to a descriptor, so an anonymous memory file captures its
  // text for reading back. If memfd_create fails, symbols stays empty and every frame shows "?".
  int memory = ::memfd_create("backtrace", MFD_CLOEXEC);
  std::string symbols;
  if (memory >= 0) {
    ::backtrace_symbols_fd(frames, count, memory);
    // The end offset after writing equals the byte count; pread reads from offset 0 without moving
    // the file position, looping over short reads.
    off_t size = ::lseek(memory, 0, SEEK_END);
    symbols.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    std::size_t done = 0;
    while (done < symbols.size()) {
      ssize_t n =
          ::pread(memory, symbols.data() + done, symbols.size() - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    symbols.resize(done);
    ::close(memory);
  }
  std::string text;
  std::size_t start = 0;
  for (int i = 0; i < count; ++i) {
    // Takes one line per frame. For symbols "a\nb\n" with count 3, frames get "a" and "b"; start
    // then equals the size, so frame 2 gets "?".
    std::size_t end = symbols.find('\n', start);
    std::string_view symbol =
        start < symbols.size()
            ? std::string_view(symbols).substr(start, end == std::string::npos ? end : end - start)
            : std::string_view("?");
    start = end == std::string::npos ? symbols.size() : end + 1;
    // Lines are joined without a trailing line feed; callers append one after the whole backtrace.
    if (i > 0) text += '\n';
    text += crash_text::build_string(
        [i](TextWriter& out) { crash_text::put_frame_prefix(out, static_cast<std::size_t>(i)); });
    text += symbol;
  }
  return text;
}

std::string executable_text() {
  auto exe = sign_lib::platform::current_exe();
  return exe.ok() ? exe->string() : std::string(crash_text::kUnknownExecutable);
}

// Rethrows the active exception to read its text. std::exception, std::string and non-null C
// strings give text; anything else, or no active exception, gives kUnknownPayload.
std::string current_exception_text() {
  std::exception_ptr current = std::current_exception();
  if (!current) return std::string(crash_text::kUnknownPayload);
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    return error.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    if (text != nullptr) return text;
  } catch (...) {
  }
  return std::string(crash_text::kUnknownPayload);
}

// The thread is marked before aborting so the SIGABRT handler passes the abort straight on instead
// of writing a second crash block.
[[noreturn]] void abort_after_hook() {
  crash_signals::expect_abort_on_this_thread();
  std::abort();
}

void on_terminate() {
  // If recording the panic itself ends in terminate on this thread, the nested call aborts at once
  // instead of recursing.
  thread_local bool inside = false;
  if (inside) abort_after_hook();
  inside = true;
  crash_panic_hook(current_exception_text(), kTerminateLocation);
  crash_signals::expect_abort_on_this_thread();
  // The abort after this call covers a previous handler that returns.
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace

// Depends on log_dir(), which is resolved once per process.
std::optional<std::filesystem::path> crash_log_path() {
  const auto& directory = log_dir();
  if (!directory) return std::nullopt;
  return *directory / kCrashLogFileName;
}

std::string utc_timestamp_string() {
  return utc_timestamp_string(std::chrono::system_clock::now());
}

std::string utc_timestamp_string(std::chrono::system_clock::time_point now) {
  // floor rather than truncation, so a time before 1970 yields a negative count, which
  // put_utc_text clamps to 1970-01-01 00:00:00.
  auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return crash_text::build_string(
      [seconds](TextWriter& out) { crash_text::put_utc_text(out, seconds); });
}

void write_start_line() {
  append_to_crash_log(
      fmt::format("[OK] [{}] Panic yakalayıcı devrede. Uygulama sorunsuz başlatıldı.\n",
                  utc_timestamp_string()));
}

// call_once makes repeated calls harmless. The paths are turned into strings here because the
// signal handler cannot allocate.
void install_panic_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::optional<std::string> crash_log;
    if (auto path = crash_log_path()) crash_log = path->string();
    auto exe = sign_lib::platform::current_exe();
    // An empty executable string leaves the handler's copy blank, so it prints kUnknownExecutable.
    crash_signals::install(crash_log, exe.ok() ? exe->string() : std::string());
    previous_terminate = std::set_terminate(on_terminate);
  });
}

void crash_panic_hook(std::string_view payload_bytes, std::string_view location) {
  // The payload may hold any bytes; it is converted lossily to UTF-8 before it is written.
  std::string payload = sign_lib::text::utf8_lossy(payload_bytes);
  std::optional<std::string> name = sign_lib::platform::current_thread_name();
  std::string thread = name.value_or(std::string(crash_text::kUnnamedThread));
  std::string executable = executable_text();
  std::string backtrace = backtrace_text();

  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  // Negative times clamp to 0. For example, 1,700,000,000,123,456 µs splits into 1,700,000,000 s
  // and 123,456 µs.
  std::int64_t seconds = micros < 0 ? 0 : micros / 1000000;
  auto microseconds = static_cast<std::uint32_t>(micros < 0 ? 0 : micros % 1000000);
  std::string time = crash_text::build_string(
      [seconds](TextWriter& out) { crash_text::put_utc_text(out, seconds); });

  crash_text::CrashFields fields{time, executable, thread, location, payload};
  // The thread column shows "-" for an unnamed thread, while the fields show kUnnamedThread;
  // __FILE_NAME__ and __LINE__ name this call site.
  crash_text::EventHead head{seconds,
                             microseconds,
                             name ? std::string_view(*name) : std::string_view("-"),
                             sign_lib::platform::current_thread_id(),
                             __FILE_NAME__,
                             __LINE__};
  std::string event = crash_text::build_string(
      [&](TextWriter& out) { crash_text::put_event_head(out, head, fields); });
  event += backtrace;
  event += '\n';
  // Written directly to descriptor 2, not through the log writer, so it is out before the process
  // ends.
  sign_lib::platform::write_all(2, event);

  // Same fields and backtrace in the crash-block layout, closed by the 64 "=" tail.
  std::string block =
      crash_text::build_string([&](TextWriter& out) { crash_text::put_block_head(out, fields); });
  block += backtrace;
  block += '\n';
  block += crash_text::build_string([](TextWriter& out) { crash_text::put_block_tail(out); });
  append_to_crash_log(block);
}

// The location is formatted as "file:line:column" from the caller's source_location, which is
// taken by the default argument.
void fatal(std::string_view message, std::source_location location) {
  crash_panic_hook(
      message, fmt::format("{}:{}:{}", location.file_name(), location.line(), location.column()));
  abort_after_hook();
}

}  // namespace app::base
