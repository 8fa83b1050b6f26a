/*
 * Handles fatal signals without allocating. install copies both paths into fixed buffers, warms up
 * backtrace, sets an alternate stack on the calling thread, and installs on_fatal_signal for five
 * signals, saving the previous actions. On a signal, record_signal writes the event to descriptor
 * 2 and the block to the crash log from stack buffers. The handler then restores the previous
 * action and re-raises, so the earlier behaviour ends the process. A thread-local flag set by
 * expect_abort_on_this_thread skips recording a SIGABRT already recorded by a hook.
 */
#include "app/base/crash_signals.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "app/base/crash_text.hpp"
#include "app/base/log_setup.hpp"
#include "sign_lib/platform/platform.hpp"

// Everything reached from the handler is async-signal-safe: fixed buffers, write(2),
// open(2), clock_gettime, backtrace (preloaded) and backtrace_symbols_fd.
namespace app::base::crash_signals {
namespace {

using crash_text::TextWriter;

struct HandledSignal {
  int number;
  const char* name;
};
constexpr HandledSignal kSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},
    {SIGFPE, "SIGFPE"},   {SIGABRT, "SIGABRT"},
};
constexpr int kMaxFrames = 128;

// Indexed in step with kSignals: install fills slot i and the handler hands signal i back to it.
struct sigaction previous_actions[std::size(kSignals)];
// An empty first byte means no crash log, and the handler then writes only to standard error.
char crash_log_file[PATH_MAX] = {};
char executable_path[PATH_MAX] = {};
// Set and read on the same thread, so a handler on the panicking thread sees the flag while other
// threads' aborts are still recorded.
thread_local volatile sig_atomic_t abort_expected = 0;

// Frame lines "   i: <symbol>\n"; a lone line feed when there are none.
void write_backtrace(int fd, void* const* frames, int count) {
  // With no frames, a single line feed still ends the event line.
  if (count <= 0) sign_lib::platform::write_all(fd, "\n");
  for (int i = 0; i < count; ++i) {
    char prefix[32];
    TextWriter out(prefix, sizeof prefix);
    crash_text::put_frame_prefix(out, static_cast<std::size_t>(i));
    sign_lib::platform::write_all(fd, out.text());
    ::backtrace_symbols_fd(const_cast<void* const*>(frames + i), 1, fd);
  }
}

void record_signal(const HandledSignal& handled) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char time_text[48];
  TextWriter time_out(time_text, sizeof time_text);
  crash_text::put_utc_text(time_out, now.tv_sec);

  char location[64];
  TextWriter location_out(location, sizeof location);
  location_out.put("<sinyal ");
  location_out.put(handled.name);
  location_out.put(">:0:0");

  // An empty name gives kUnnamedThread in the fields and "-" in the event's thread column.
  const char* name = sign_lib::platform::current_thread_name_raw();
  crash_text::CrashFields fields{
      time_out.text(),
      executable_path[0] != '\0' ? std::string_view(executable_path)
                                 : crash_text::kUnknownExecutable,
      name[0] != '\0' ? std::string_view(name) : crash_text::kUnnamedThread,
      location_out.text(),
      crash_text::kUnknownPayload,
  };

  void* frames[kMaxFrames];
  int count = ::backtrace(frames, kMaxFrames);

  // Room for the block head with the longest executable path.
  char buffer[PATH_MAX + 1024];
  // One buffer serves the event, block head and tail; each writer starts again at offset 0 after
  // the previous text has been written out, and anything longer than the buffer is cut.
  TextWriter event(buffer, sizeof buffer);
  crash_text::EventHead head{
      now.tv_sec < 0 ? 0 : now.tv_sec,
      now.tv_sec < 0 ? 0u : static_cast<std::uint32_t>(now.tv_nsec / 1000),
      name[0] != '\0' ? std::string_view(name) : std::string_view("-"),
      static_cast<unsigned long>(::syscall(SYS_gettid)),
      __FILE_NAME__,
      __LINE__,
  };
  crash_text::put_event_head(event, head, fields);
  sign_lib::platform::write_all(2, event.text());
  write_backtrace(2, frames, count);

  // Standard error already has the event even when there is no crash log.
  if (crash_log_file[0] == '\0') return;
  int fd = open_log_file(crash_log_file);
  if (fd < 0) return;
  TextWriter block(buffer, sizeof buffer);
  crash_text::put_block_head(block, fields);
  sign_lib::platform::write_all(fd, block.text());
  write_backtrace(fd, frames, count);
  TextWriter tail(buffer, sizeof buffer);
  crash_text::put_block_tail(tail);
  sign_lib::platform::write_all(fd, tail.text());
  ::close(fd);
}

void on_fatal_signal(int number, siginfo_t*, void*) {
  int saved_errno = errno;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i].number != number) continue;
    // Only a SIGABRT on a thread marked by expect_abort_on_this_thread skips recording; every
    // other listed signal is recorded.
    if (!(number == SIGABRT && abort_expected)) record_signal(kSignals[i]);
    struct sigaction previous = previous_actions[i];
    // A previously ignored signal is handed to SIG_DFL instead, so the re-raised fatal signal
    // still ends the process rather than returning to the faulting code.
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) {
      previous.sa_handler = SIG_DFL;
    }
    ::sigaction(number, &previous, nullptr);
    break;
  }
  // Blocked until the handler returns, then delivered to the restored action.
  ::raise(number);
  // errno is restored for the interrupted code in case the handler returns.
  errno = saved_errno;
}

void copy_path(char (&target)[PATH_MAX], const std::string& source) {
  // A path that does not fit together with its terminator is skipped and the buffer stays empty;
  // with PATH_MAX 4096, 4095 characters fit and 4096 do not.
  if (source.size() >= sizeof target) return;
  std::memcpy(target, source.c_str(), source.size() + 1);
}

}  // namespace

void install(const std::optional<std::string>& crash_log, const std::string& executable) {
  if (crash_log) copy_path(crash_log_file, *crash_log);
  copy_path(executable_path, executable);

  // The first backtrace loads the unwinder; later calls (in the handler) do not allocate.
  void* warm_up[4];
  ::backtrace(warm_up, 4);

  // An alternate stack for the main thread, so a stack overflow there is recorded too.
  static char alternate_stack[64 * 1024];
  // sigaltstack applies to the calling thread only, and the static buffer lives for the whole
  // process.
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);

  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // SA_ONSTACK runs the handler on the alternate stack. Without SA_NODEFER the handled signal
    // stays blocked inside the handler, so raise is delivered only after it returns.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(kSignals[i].number, &action, &previous_actions[i]);
  }
}

// Only a store to a sig_atomic_t, so it can be called from any hook just before abort.
void expect_abort_on_this_thread() noexcept { abort_expected = 1; }

}  // namespace app::base::crash_signals
