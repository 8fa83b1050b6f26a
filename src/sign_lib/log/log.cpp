/*
 * Turns log events into formatted lines and sends them either straight to standard error or into a
 * Collector's bounded queue. The Collector is used once install_collector has published it in the
 * atomic pointer, and its own thread writes the queue to the chosen descriptor in batches.
 * Formatting happens on the logging thread with a per-thread spdlog formatter that has two custom
 * flags, one for the level and one for the thread name. Releasing the guard drains the queue and
 * stops the thread, after which push writes lines synchronously. The Collector itself is never
 * freed, so the pointer stays valid.
 */
#include "sign_lib/log/log.hpp"

#include <fcntl.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "sign_lib/platform/platform.hpp"

namespace sign_lib::log {
namespace {

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      // Padded to five characters like the other levels, so the columns after the level line up.
      return " INFO";
    case spdlog::level::warn:
      return " WARN";
    // Every other spdlog level, such as err, critical or off, prints as ERROR.
    default:
      return "ERROR";
  }
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace:
      return spdlog::level::trace;
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warn:
      return spdlog::level::warn;
    case Level::error:
      return spdlog::level::err;
  }
  // Reached only for a value outside the five enumerators.
  return spdlog::level::err;
}

class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    auto text = level_text(msg.level);
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

// Formatting runs on the thread that logs, so the name is the caller's.
class ThreadNameFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    auto name = platform::current_thread_name().value_or("-");
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<ThreadNameFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  // Timestamps are in UTC, and each formatted line ends in a line feed, so queued lines
  // concatenate into whole lines.
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc,
                                                               std::string("\n"));
  // Custom flags must be known before the pattern is compiled.
  formatter->add_flag<LevelFlag>('*');
  formatter->add_flag<ThreadNameFlag>('N');
  // Gives a UTC timestamp with microseconds, the padded level, the thread name, the thread id, the
  // target, the source file and line, and then the message with its fields.
  formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %N ThreadId(%t) %n: %s:%# %v");
  return formatter;
}

std::string format_line(Level level, std::string_view target, const std::source_location& loc,
                        std::string_view message, std::initializer_list<Field> fields) {
  // Each field is appended as name=value after one space, so message "opened" with field slot=3
  // gives "opened slot=3".
  std::string text(message);
  for (const auto& field : fields) {
    text += ' ';
    text += field.name;
    text += '=';
    text += field.value;
  }
  spdlog::details::log_msg msg(
      spdlog::source_loc{loc.file_name(), static_cast<int>(loc.line()), loc.function_name()},
      spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
      spdlog::string_view_t(text.data(), text.size()));
  // Replaces the thread id that spdlog fills in with the platform's id, which the ThreadId(%t)
  // part prints.
  msg.thread_id = platform::current_thread_id();
  // Each thread has its own formatter, so concurrent loggers share no formatter state and need no
  // lock.
  thread_local auto formatter = make_formatter();
  spdlog::memory_buf_t buffer;
  formatter->format(msg, buffer);
  return std::string(buffer.data(), buffer.size());
}

// Lossy bounded queue of formatted lines, written out by one thread. After `drain` it writes
// synchronously, so threads that still log while the process ends never touch a freed object.
// Lines are counted as they are queued and as they are written, so `flush` knows when the
// lines queued before it are out.
class Collector {
 public:
  Collector(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
    writer_ = std::thread([this] {
      platform::set_current_thread_name("log-writer");
      run();
    });
  }
  void push(std::string line) {
    {
      std::lock_guard lock(mutex_);
      // After drain the writer thread is gone, so the line is written here. The mutex is held so
      // that direct writes do not interleave.
      if (drained_) {
        platform::write_all(fd_, line);
        return;
      }
      // A dropped line is not counted in queued_, so flush never waits for it.
      if (lines_.size() >= capacity_) return;  // full: the newest line is dropped
      lines_.push_back(std::move(line));
      ++queued_;
    }
    ready_.notify_one();
  }
  bool flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Only lines queued before this call are waited for, so later ones may still be pending when
    // it returns true.
    const std::uint64_t target = queued_;
    return caught_up_.wait_for(lock, limit, [&] { return drained_ || written_ >= target; });
  }
  void drain() {
    {
      std::lock_guard lock(mutex_);
      // A second drain returns at once instead of joining the writer again.
      if (stopping_) return;
      stopping_ = true;
    }
    ready_.notify_one();
    writer_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return stopping_ || !lines_.empty(); });
      // Stopping ends the loop only once the queue is empty, so lines queued before drain are
      // still written.
      if (lines_.empty() && stopping_) {
        drained_ = true;
        return;
      }
      std::deque<std::string> batch;
      batch.swap(lines_);
      // The write happens without the mutex, so push does not wait on the descriptor's I/O.
      lock.unlock();
      std::string text;
      for (auto& line : batch) text += line;
      platform::write_all(fd_, text);
      lock.lock();
      // Lines are counted only after the write, so flush reports true only once the batch is out.
      written_ += batch.size();
      caught_up_.notify_all();
    }
  }

  int fd_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable caught_up_;
  std::deque<std::string> lines_;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  bool stopping_ = false;
  bool drained_ = false;
  std::thread writer_;
};

// install_collector publishes this with a compare-exchange, and loads use acquire so they see the
// fully built Collector.
std::atomic<Collector*> collector{nullptr};

}  // namespace

bool flush(std::chrono::milliseconds limit) {
  Collector* active = collector.load(std::memory_order_acquire);
  return active == nullptr || active->flush(limit);
}

Field display(std::string name, std::string_view value) {
  return Field{std::move(name), std::string(value)};
}
Field debug(std::string name, std::string_view value) {
  return Field{std::move(name), debug_quote(value)};
}
Field debug(std::string name, bool value) {
  return Field{std::move(name), value ? "true" : "false"};
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote(texts[i]);
  }
  return out + "]";
}

void emit(Level level, std::string_view target, const std::source_location& location,
          std::string_view message, std::initializer_list<Field> fields) {
  std::string line = format_line(level, target, location, message, fields);
  if (Collector* active = collector.load(std::memory_order_acquire)) {
    active->push(std::move(line));
  } else {
    platform::write_all(2, line);
  }
}

void write_stderr_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  platform::write_all(2, text);
}

std::unique_ptr<WriterGuard> install_collector(int fd, std::size_t capacity) {
  // A fast path; the compare-exchange below settles the case where two callers both get past it.
  if (collector.load(std::memory_order_acquire) != nullptr) return nullptr;
  auto* created = new Collector(fd, capacity);  // lives until the process ends
  Collector* expected = nullptr;
  if (!collector.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
    // The caller that loses stops its own writer thread and reports that a collector already
    // exists.
    created->drain();
    return nullptr;
  }
  struct Guard final : WriterGuard {
    explicit Guard(Collector* c) : active(c) {}
    // Draining stops and joins the writer, and the Collector stays allocated for threads that
    // still log.
    ~Guard() override { active->drain(); }
    Collector* active;
  };
  return std::make_unique<Guard>(created);
}

}  // namespace sign_lib::log
