// Reading the worker's answer line on the calling thread, over a pipe this test writes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sign_lib/common/unique_fd.hpp"
#include "sign_lib/worker_client/line_reader.hpp"

namespace {

using namespace std::chrono_literals;
using namespace sign_lib::worker_client;
using sign_lib::UniqueFd;
using Clock = std::chrono::steady_clock;

// Both ends are close-on-exec. If pipe2 fails, both stay empty and the writes below fail their
// assertion.
struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_end.reset(fds[0]);
      write_end.reset(fds[1]);
    }
  }
  // The whole buffer must go in one write; a short write fails the test.
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(write_end.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

// Blank and noise lines are skipped, and the answer line comes back as read, with its leading
// space and line feed. A last line without a line feed is accepted at end of stream. A partial
// line followed by silence ends at the 200 ms deadline with empty text.
TEST(WorkerLineReader, EndsAtEachOutcome) {
  struct Case {
    const char* name;
    std::string written;
    bool close_after;
    ReadOutcome::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"noise and blank lines before the answer", "\n  \nnoise\n {\"result\":\"pong\"}\n", false,
       ReadOutcome::Kind::Line, " {\"result\":\"pong\"}\n"},
      {"last line without its line feed", "{\"result\":\"pong\"}", true, ReadOutcome::Kind::Line,
       "{\"result\":\"pong\"}"},
      {"end of stream before an answer", "noise\n", true, ReadOutcome::Kind::Failure,
       "çocuk süreç yanıt vermeden kapandı (EOF)"},
      {"a line that is not UTF-8", "{\"a\":\"\xff\"}\n", false, ReadOutcome::Kind::Failure,
       "stdout okunamadı: stream did not contain valid UTF-8"},
      {"a partial line and silence", "{\"result\":\"po", false, ReadOutcome::Kind::Timeout, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    pipe.write(c.written);
    if (c.close_after) pipe.write_end.reset();
    ReadOutcome outcome = read_answer_line(pipe.read_end.get(), Clock::now() + 200ms);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.text, c.text);
  }
}

// The deadline ends a read that waits in the middle of a line: the caller gets Timeout, not
// before the deadline, and nothing goes on reading the pipe.
TEST(WorkerLineReader, DeadlineEndsAReadWaitingMidLine) {
  Pipe pipe;
  // The writer sends two pieces 50 ms apart but never ends the line, so the reader keeps waiting
  // until the deadline.
  std::thread writer([&] {
    pipe.write("{\"result\":");
    std::this_thread::sleep_for(50ms);
    pipe.write("\"po");
  });
  const auto start = Clock::now();
  ReadOutcome outcome = read_answer_line(pipe.read_end.get(), start + 300ms);
  writer.join();
  EXPECT_EQ(outcome.kind, ReadOutcome::Kind::Timeout);
  // At least 300 ms must have passed: the reader did not give up early.
  EXPECT_GE(Clock::now() - start, 300ms);
}

TEST(WorkerLineReader, ALineOverTheCapIsAFailure) {
  ::signal(SIGPIPE, SIG_IGN);  // the writer learns of the closed pipe from its write
  Pipe pipe;
  std::thread writer([&] {
    const std::string block(1 << 20, 'x');
    // Blocks of 1 MiB are sent while sent ≤ 16 MiB, which makes 17 writes and 17 MiB, one block
    // past the cap.
    for (std::size_t sent = 0; sent <= kMaxLineBytes; sent += block.size()) {
      if (::write(pipe.write_end.get(), block.data(), block.size()) <= 0) return;
    }
  });
  // The long deadline keeps the timeout out of the way, so the outcome comes from the length
  // check.
  ReadOutcome outcome = read_answer_line(pipe.read_end.get(), Clock::now() + 60s);
  // Closing the read end makes the writer's next write fail, so the writer thread can be joined.
  pipe.read_end.reset();  // ends the writer
  writer.join();
  EXPECT_EQ(outcome.kind, ReadOutcome::Kind::Failure);
  EXPECT_EQ(outcome.text, "stdout okunamadı: line too long");
}

}  // namespace
