#include "sign_lib/worker_client/line_reader.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include "sign_lib/common/text.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"

namespace sign_lib::worker_client {

ReaderChannel::ReaderChannel() : cancel_event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void ReaderChannel::send(ReaderMessage message) {
  {
    std::lock_guard lock(mutex_);
    if (message_) return;  // one message only
    message_ = std::move(message);
  }
  arrived_.notify_one();
}

std::optional<ReaderMessage> ReaderChannel::receive_until(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_until(lock, deadline, [this] { return message_.has_value(); })) {
    return std::nullopt;
  }
  return std::move(message_);
}

void ReaderChannel::cancel() {
  if (!cancel_event_) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(cancel_event_.get(), &one, sizeof one);
}

namespace {

constexpr std::string_view kTarget = "sign_lib::worker";

enum class LineOutcome { Skip, Accept, Invalid };

LineOutcome classify(std::string_view line) {
  if (!text::is_valid_utf8(line)) return LineOutcome::Invalid;
  std::string_view trimmed = text::trim_unicode(line);
  if (trimmed.empty()) return LineOutcome::Skip;
  if (trimmed.front() == '{') return LineOutcome::Accept;
  IW_LOG_WARN(kTarget, "[WORKER] Protokol dışı satır atlandı: {}", trimmed);
  return LineOutcome::Skip;
}

const std::string kBadUtf8 = "stdout okunamadı: stream did not contain valid UTF-8";

// Waits until the pipe is readable or the channel is cancelled; false when cancelled.
bool wait_readable(int pipe_fd, int cancel_fd) {
  if (cancel_fd < 0) return true;  // plain blocking read
  pollfd entries[2] = {{pipe_fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
  for (;;) {
    int ready = ::poll(entries, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;  // let the read report the problem
    }
    if (entries[1].revents != 0) return false;
    return true;
  }
}

void read_lines(UniqueFd& pipe, ReaderChannel& channel) {
  auto fail = [&](std::string text) {
    channel.send({ReaderMessage::Kind::Failure, std::move(text), std::move(pipe)});
  };
  std::vector<char> buffer(kReaderBufferSize);
  std::string line;
  for (;;) {
    if (!wait_readable(pipe.get(), channel.cancel_fd())) return;
    ssize_t count = ::read(pipe.get(), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail("stdout okunamadı: " + platform::errno_text(errno));
    }
    if (count == 0) {
      // The last line may lack its line feed.
      if (!line.empty()) {
        switch (classify(line)) {
          case LineOutcome::Accept:
            return channel.send({ReaderMessage::Kind::Line, std::move(line), std::move(pipe)});
          case LineOutcome::Invalid:
            return fail(kBadUtf8);
          case LineOutcome::Skip:
            break;
        }
      }
      return fail("çocuk süreç yanıt vermeden kapandı (EOF)");
    }
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
    while (!chunk.empty()) {
      std::size_t end = chunk.find('\n');
      if (end == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, end + 1));
      chunk.remove_prefix(end + 1);
      switch (classify(line)) {
        // Bytes after the accepted line that the buffer already holds are dropped with it.
        case LineOutcome::Accept:
          return channel.send({ReaderMessage::Kind::Line, std::move(line), std::move(pipe)});
        case LineOutcome::Invalid:
          return fail(kBadUtf8);
        case LineOutcome::Skip:
          line.clear();
          break;
      }
    }
    if (line.size() > kMaxLineBytes) return fail("stdout okunamadı: line too long");
  }
}

}  // namespace

void run_line_reader(UniqueFd pipe, std::shared_ptr<ReaderChannel> channel) {
  try {
    read_lines(pipe, *channel);
  } catch (const std::exception& error) {
    channel->send({ReaderMessage::Kind::Failure, std::string("stdout okunamadı: ") + error.what(),
                   std::move(pipe)});
  }
}

}  // namespace sign_lib::worker_client
