// Log files of real processes: events without a log directory, and the shared app_trace.log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "app/base/log_setup.hpp"
#include "support/process.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

const std::string kDisplayName = "Zvr eTrellis Zuvo Vozod";
TEST(LogSetup, NoUsableDirectoryEventsGoToStandardError) {
  TempDir root("inkwarden-logdir");
  fs::path blocker = root.path() / "file";
  test_support::write_file_text(blocker, "");
  auto result = run_process({test_env::inkwarden_exe().string(), "--uninstall"},
                            EnvOverlay{{"HOME", std::nullopt}, {"TMPDIR", blocker.string()}});
  ASSERT_TRUE(result.exited) << result.describe();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err_lines(), Contains(HasSubstr("=== INKWARDEN UI STARTED ===")));
  EXPECT_THAT(result.err_lines(), Contains(HasSubstr("log_file=None")));
}

// The worker child and another process append to one app_trace.log; neither overwrites.
TEST(LogSetup, WorkerAndSecondProcessShareTheTraceFile) {
  TempDir root("inkwarden-logdir");
  fs::path home = root.path() / "home";
  // The log directory sits under HOME/Library/Logs/<kDisplayName> and is created beforehand, so
  // both processes find it and append rather than create.
  fs::path log_dir = home / "Library" / "Logs" / kDisplayName;
  fs::create_directories(log_dir);
  fs::create_directories(root.path() / "tmp");
  // A line seeded before either process starts; the StartsWith check below passes only if both
  // processes appended after it instead of truncating.
  test_support::write_file_text(log_dir / "app_trace.log", "earlier line\n");
  EnvOverlay env{{"HOME", home.string()}, {"TMPDIR", (root.path() / "tmp").string()}};
  std::string exe = test_env::inkwarden_exe().string();

  test_support::SpawnOptions options;
  options.env = env;
  // The worker stays running while the second process runs, so both hold the trace file open at
  // the same time.
  ChildProcess worker({exe, "--pkcs11-worker"}, options);
  worker.write_stdin("{\"op\":\"ping\"}\n");
  EXPECT_EQ(worker.read_line(20s), "{\"result\":\"pong\"}");

  auto second = run_process({exe, "--autostart=status"}, env);
  EXPECT_EQ(second.exit_code, 0);
  worker.write_stdin("{\"op\":\"ping\"}\n");
  EXPECT_EQ(worker.read_line(20s), "{\"result\":\"pong\"}");
  worker.close_stdin();
  // After its stdin closes, the worker is expected to end with exit code 0 within 20 seconds; its
  // last lines are only read once it has gone.
  ASSERT_TRUE(worker.wait(20s));
  EXPECT_EQ(worker.result().exit_code, 0);

  std::string trace = test_support::read_file_text(log_dir / "app_trace.log");
  EXPECT_THAT(trace, ::testing::StartsWith("earlier line\n"));
  auto lines = test_support::split_lines(trace);
  int started = 0;
  for (const auto& line : lines) {
    if (line.find("=== INKWARDEN UI STARTED ===") != std::string::npos) ++started;
  }
  // One start banner from each process: the worker and the autostart status run.
  EXPECT_EQ(started, 2);
  // The worker's lines carry its pid inside ThreadId(...), which is how its lines are told apart
  // from the second process's lines, which lack it.
  std::string worker_thread = "ThreadId(" + std::to_string(worker.pid()) + ")";
  EXPECT_THAT(lines, Contains(::testing::AllOf(
                         HasSubstr(worker_thread),
                         HasSubstr("Worker modu kontrol ediliyor (run_if_worker)."))));
  EXPECT_THAT(lines, Contains(::testing::AllOf(
                         ::testing::Not(HasSubstr(worker_thread)),
                         HasSubstr("Worker modu kontrol ediliyor (run_if_worker)."))));
  EXPECT_THAT(lines, Contains(HasSubstr("GUI açılmayacak.")));
  // Every structured line is whole: nothing was overwritten mid-line.
  for (const auto& line : lines) {
    if (line == "earlier line") continue;
    // Every line after the seeded one must open with a timestamp and hold a ThreadId, so a torn or
    // interleaved write would fail here.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\dT.*ThreadId\(\d+\) .*)")))
        << line;
  }
}

}  // namespace
