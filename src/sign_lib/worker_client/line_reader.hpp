#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sign_lib/common/unique_fd.hpp"

namespace sign_lib::worker_client {

// What the reader hands back: the response line (line feed included, untrimmed) or an error
// text, together with the pipe it borrowed.
struct ReaderMessage {
  enum class Kind { Line, Failure };
  Kind kind;
  std::string text;
  UniqueFd pipe;
};

// One-message channel between an exchange and its reader thread. Both hold it through a
// shared_ptr, so a reader that was let go after a timeout never touches freed memory.
class ReaderChannel {
 public:
  ReaderChannel();

  void send(ReaderMessage message);
  // The message, or nothing when the deadline passes first.
  std::optional<ReaderMessage> receive_until(std::chrono::steady_clock::time_point deadline);

  // Tells a let-go reader to stop waiting for the pipe.
  void cancel();
  int cancel_fd() const { return cancel_event_.get(); }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<ReaderMessage> message_;
  UniqueFd cancel_event_;  // eventfd; may be absent if it could not be made
};

inline constexpr std::size_t kReaderBufferSize = 8192;
// Longest line accepted; a longer one counts as a read failure so a runaway child cannot
// exhaust memory.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

// The reader thread's body: reads `pipe` line by line, passes blank lines over, logs other
// non-protocol lines, and sends exactly one message (unless cancelled first).
void run_line_reader(UniqueFd pipe, std::shared_ptr<ReaderChannel> channel);

}  // namespace sign_lib::worker_client
