#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// Reading the child's answer line on the exchange's own thread.
namespace sign_lib::worker_client {

// How one read ended: the response line (line feed included, untrimmed), an error text, or the
// deadline.
struct ReadOutcome {
  enum class Kind { Line, Failure, Timeout };
  Kind kind;
  std::string text;
};

inline constexpr std::size_t kReaderBufferSize = 8192;
// Longest line accepted; a longer one counts as a read failure so a runaway child cannot
// exhaust memory.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

// Reads `pipe_fd` line by line until a protocol line ("{" after trimming), a failure or the
// deadline (steady clock), whichever comes first: the wait is a poll bounded by the deadline, so
// a child that keeps its pipe open but silent never holds the caller longer. Blank lines are
// passed over, other lines logged as skipped. Bytes the buffer took beyond the accepted line
// are dropped with it; bytes still in the pipe stay there.
ReadOutcome read_answer_line(int pipe_fd, std::chrono::steady_clock::time_point deadline);

}  // namespace sign_lib::worker_client
