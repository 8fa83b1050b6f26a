// The structured log collector: the line layout, the lossy queue, logging while the process
// ends and the flush before an immediate end. The collector is installed once per process, so each
// case runs in a forked child that writes into a file the parent then reads.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::ExitedWithCode;
using ::testing::Not;

MATCHER_P(MatchesStdRegex, pattern, "") { return std::regex_match(arg, std::regex(pattern)); }

const std::string kLineHead = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )";

int open_output(const fs::path& file) {
  return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

TEST(LogDeathTest, LineShowsEveryPart) {
  TempDir dir("inkwarden-log");
  fs::path file = dir.path() / "trace.log";
  EXPECT_EXIT(
      {
        std::thread([&] {
          sign_lib::platform::set_current_thread_name("wss-server");
          auto guard = sign_lib::log::install_collector(open_output(file));
          IW_LOG_TRACE("sign_lib::worker", "iz {}", sign_lib::platform::current_thread_id());
          IW_LOG_FIELDS(sign_lib::log::Level::warn, "Inkwarden",
                        (std::initializer_list<sign_lib::log::Field>{
                            sign_lib::log::debug("version", "0.6.4"),
                            sign_lib::log::debug("start_hidden", true)}),
                        "uyarı");
        }).join();
        std::exit(0);
      },
      ExitedWithCode(0), "");

  auto lines = test_support::split_lines(test_support::read_file_text(file));
  ASSERT_EQ(lines.size(), 2u);
  std::smatch trace;
  ASSERT_TRUE(std::regex_match(
      lines[0], trace,
      std::regex(
          kLineHead +
          R"(TRACE wss-server ThreadId\((\d+)\) sign_lib::worker: log_test\.cpp:\d+ iz (\d+))")))
      << lines[0];
  EXPECT_EQ(trace[1], trace[2]) << "the id of the thread that logged";
  EXPECT_THAT(lines[1], MatchesStdRegex(kLineHead + R"( WARN wss-server ThreadId\(\d+\) )"
                                                    R"(Inkwarden: log_test\.cpp:\d+ uyarı )"
                                                    R"(version="0\.6\.4" start_hidden=true)"));
}

// With the writer thread stuck in a write, lines beyond the queue's bound are the ones lost.
TEST(LogDeathTest, FullQueueDropsTheNewestLines) {
  TempDir dir("inkwarden-log");
  fs::path file = dir.path() / "out.log";
  EXPECT_EXIT(
      {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::_Exit(10);
        ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
        auto guard = sign_lib::log::install_collector(pipe_fds[1], 4);
        // Larger than the pipe holds: the writer stays in write() until the pipe is read.
        IW_LOG_INFO("t", "{}", std::string(256 * 1024, 'x'));
        int pending = 0;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (::ioctl(pipe_fds[0], FIONREAD, &pending) != 0 || pending == 0) {
          if (std::chrono::steady_clock::now() > deadline) std::_Exit(11);
          std::this_thread::sleep_for(1ms);
        }
        for (int i = 1; i <= 10; ++i) IW_LOG_INFO("t", "satır-{}", i);

        std::thread reader([&] {
          std::string text;
          char buffer[65536];
          while (!text.ends_with("END\n")) {
            ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (n <= 0) std::_Exit(12);
            text.append(buffer, static_cast<std::size_t>(n));
          }
          test_support::write_file_text(file, text);
        });
        guard.reset();
        (void)!::write(pipe_fds[1], "END\n", 4);
        reader.join();
        std::_Exit(0);
      },
      ExitedWithCode(0), "");

  auto lines = test_support::split_lines(test_support::read_file_text(file));
  EXPECT_THAT(lines, Contains(EndsWith(std::string(256 * 1024, 'x'))));
  for (int i = 1; i <= 10; ++i) {
    auto line = EndsWith(" satır-" + std::to_string(i));
    if (i <= 4) {
      EXPECT_THAT(lines, Contains(line)) << i;
    } else {
      EXPECT_THAT(lines, Not(Contains(line))) << i;
    }
  }
}

// A process that ends at once, with the guard still held, loses none of the lines queued before
// the flush.
TEST(LogDeathTest, FlushWritesOutTheQueueBeforeAnImmediateEnd) {
  constexpr int kLines = 20000;
  TempDir dir("inkwarden-log");
  fs::path file = dir.path() / "trace.log";
  EXPECT_EXIT(
      {
        auto guard = sign_lib::log::install_collector(open_output(file));
        for (int i = 1; i <= kLines; ++i) IW_LOG_INFO("t", "satır-{}", i);
        bool flushed = sign_lib::log::flush(60s);
        sign_lib::platform::exit_now(flushed ? 0 : 1);
      },
      ExitedWithCode(0), "");

  auto lines = test_support::split_lines(test_support::read_file_text(file));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  EXPECT_THAT(lines.front(), EndsWith(" satır-1"));
  EXPECT_THAT(lines.back(), EndsWith(" satır-" + std::to_string(kLines)));
}

// A writer stuck in a write (a pipe nobody reads) holds the flush no longer than its limit.
TEST(LogDeathTest, FlushGivesUpAtItsLimitWhenTheWriterIsStuck) {
  EXPECT_EXIT(
      {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::_Exit(10);
        ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
        auto guard = sign_lib::log::install_collector(pipe_fds[1]);
        IW_LOG_INFO("t", "{}", std::string(256 * 1024, 'x'));
        IW_LOG_INFO("t", "arkada bekleyen satır");
        sign_lib::platform::exit_now(sign_lib::log::flush(50ms) ? 1 : 0);
      },
      ExitedWithCode(0), "");
}

// Threads that go on logging after the guard is released and while the process ends (static
// objects being destroyed) neither crash it nor tear lines.
TEST(LogDeathTest, ThreadsLoggingWhileTheProcessEnds) {
  TempDir dir("inkwarden-log");
  fs::path file = dir.path() / "trace.log";
  EXPECT_EXIT(
      {
        {
          auto guard = sign_lib::log::install_collector(open_output(file));
          for (int t = 0; t < 4; ++t) {
            std::thread([t] {
              for (unsigned long n = 0;; ++n) {
                IW_LOG_DEBUG("t", "iş {} satır {}", t, n);
                std::this_thread::sleep_for(50us);
              }
            }).detach();
          }
          std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(5ms);
        std::exit(0);
      },
      ExitedWithCode(0), "");

  auto lines = test_support::split_lines(test_support::read_file_text(file));
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    ASSERT_THAT(line, MatchesStdRegex(kLineHead + R"(DEBUG - ThreadId\(\d+\) t: log_test\.cpp:\d+ )"
                                                  R"(iş \d satır \d+)"));
  }
}

}  // namespace
