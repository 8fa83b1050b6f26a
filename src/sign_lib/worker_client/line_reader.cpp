/*
 * Reads the child's standard output until the first line that, once trimmed, starts with '{'.
 * Blank lines and other text are skipped, the latter logged. Invalid UTF-8, a read error, end of
 * file or an overlong pending line ends the read as a Failure, and the deadline ends it as a
 * Timeout. read_answer_line turns any exception into a Failure.
 */
#include "sign_lib/worker_client/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <string_view>
#include <vector>

#include "sign_lib/common/text.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"

namespace sign_lib::worker_client {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "sign_lib::worker";

enum class LineOutcome { Skip, Accept, Invalid };

// UTF-8 is checked on the raw line, and an accepted line is returned untrimmed with its line feed.
// Example: '  {"ok":1}' is accepted, while 'loading' is logged and skipped.
LineOutcome classify(std::string_view line) {
  if (!text::is_valid_utf8(line)) return LineOutcome::Invalid;
  std::string_view trimmed = text::trim_unicode(line);
  if (trimmed.empty()) return LineOutcome::Skip;
  if (trimmed.front() == '{') return LineOutcome::Accept;
  IW_LOG_WARN(kTarget, "[WORKER] Protokol dışı satır atlandı: {}", trimmed);
  return LineOutcome::Skip;
}

const std::string kBadUtf8 = "stdout okunamadı: stream did not contain valid UTF-8";

ReadOutcome failure(std::string text) { return {ReadOutcome::Kind::Failure, std::move(text)}; }

// Waits until the pipe is readable (or closed); false when the deadline passes first. The poll's
// millisecond timeout is rounded up so the wait never ends early and spins.
bool wait_readable(int pipe_fd, Clock::time_point deadline) {
  pollfd entry{pipe_fd, POLLIN, 0};
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // Clamped to INT_MAX ms for poll; a 0 return loops, and the next deadline check ends the wait.
    auto timeout = std::min<long long>(left.count(), std::numeric_limits<int>::max());
    int ready = ::poll(&entry, 1, static_cast<int>(timeout));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let the read report the problem
  }
}

ReadOutcome read_lines(int pipe_fd, Clock::time_point deadline) {
  std::vector<char> buffer(kReaderBufferSize);
  std::string line;
  for (;;) {
    if (!wait_readable(pipe_fd, deadline)) return {ReadOutcome::Kind::Timeout, {}};
    ssize_t count = ::read(pipe_fd, buffer.data(), buffer.size());
    if (count < 0) {
      // EAGAIN goes back to wait_readable, so the retry stays within the deadline.
      if (errno == EINTR || errno == EAGAIN) continue;
      return failure("stdout okunamadı: " + platform::errno_text(errno));
    }
    if (count == 0) {
      // The last line may lack its line feed.
      if (!line.empty()) {
        switch (classify(line)) {
          case LineOutcome::Accept:
            return {ReadOutcome::Kind::Line, std::move(line)};
          case LineOutcome::Invalid:
            return failure(kBadUtf8);
          case LineOutcome::Skip:
            break;
        }
      }
      return failure("çocuk süreç yanıt vermeden kapandı (EOF)");
    }
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
    while (!chunk.empty()) {
      // A chunk may hold several lines: with 'log\n{a}\n', 'log\n' is skipped and '{a}\n'
      // returned; bytes after the accepted line are not kept.
      std::size_t end = chunk.find('\n');
      if (end == std::string_view::npos) {
        // A line without its line feed waits in line for the next read.
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, end + 1));
      chunk.remove_prefix(end + 1);
      switch (classify(line)) {
        case LineOutcome::Accept:
          return {ReadOutcome::Kind::Line, std::move(line)};
        case LineOutcome::Invalid:
          return failure(kBadUtf8);
        case LineOutcome::Skip:
          line.clear();
          break;
      }
    }
    // Only the unfinished line carried to the next read is measured; complete lines in a chunk are
    // classified at any length.
    if (line.size() > kMaxLineBytes) return failure("stdout okunamadı: line too long");
  }
}

}  // namespace

ReadOutcome read_answer_line(int pipe_fd, Clock::time_point deadline) {
  try {
    return read_lines(pipe_fd, deadline);
  } catch (const std::exception& error) {
    return failure(std::string("stdout okunamadı: ") + error.what());
  }
}

}  // namespace sign_lib::worker_client
