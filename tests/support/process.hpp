#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Child processes for the tests: started with posix_spawn in their own process group, standard
// streams piped, always killed and reaped.
namespace test_support {

using namespace std::chrono_literals;

// Changes to the test process's environment: a value sets the variable, nothing unsets it.
using EnvOverlay = std::map<std::string, std::optional<std::string>>;

// The test process's environment with the overlay applied, as NAME=VALUE entries.
std::vector<std::string> build_environment(const EnvOverlay& overlay, bool inherit = true);

// Splits text into lines without their "\n" (a last line without one is kept).
std::vector<std::string> split_lines(std::string_view text);

struct ProcessResult {
  bool exited = false;  // ended by exit(); exit_code is valid
  int exit_code = -1;
  int term_signal = 0;  // the signal that ended it, when it did not exit
  bool timed_out = false;
  std::string out;
  std::string err;

  std::vector<std::string> out_lines() const { return split_lines(out); }
  std::vector<std::string> err_lines() const { return split_lines(err); }
  // "exit 0", "signal 9", "timed out (signal 9)": for assertion messages.
  std::string describe() const;
};

struct SpawnOptions {
  EnvOverlay env;
  bool inherit_env = true;     // start from the test process's environment
  std::filesystem::path cwd;   // empty: unchanged
  bool capture_stderr = true;  // false: stderr inherited from the test process
};

// A running child. The destructor kills its process group and reaps it.
class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Queues text for standard input and writes what the pipe takes now.
  void write_stdin(std::string_view text);
  // Closes standard input once the queued text is written.
  void close_stdin();

  // Next standard-output line (without "\n"), or nothing when the deadline passes or the
  // output ends first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  // Waits for the child to end, pumping the pipes. False when the timeout passed first.
  bool wait(std::chrono::milliseconds timeout);
  bool running();
  // Sends a signal to the child's process group.
  void kill_group(int signal = 9);

  // Output collected so far (read_line consumes from the front of `out`).
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // Filled once the child has been reaped.
  ProcessResult result() const;

 private:
  // Moves data through the pipes until the deadline or until `stop` says so.
  template <typename Stop>
  void pump(std::chrono::steady_clock::time_point deadline, Stop stop);
  void pump_once(int timeout_ms);
  bool reap(bool block);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool close_after_write_ = false;
  std::string pending_in_;
  std::string out_;
  std::string err_;
};

// Runs a program to its end: writes `stdin_text` and closes standard input, collects both
// output streams. Past `timeout` the process group is killed and `timed_out` set.
ProcessResult run_process(const std::vector<std::string>& argv, const EnvOverlay& env = {},
                          std::string_view stdin_text = {},
                          std::chrono::milliseconds timeout = 30s);

struct RunOptions {
  SpawnOptions spawn;
  std::string stdin_text;
  bool close_stdin = true;  // false: standard input stays open until the child ends
  std::chrono::milliseconds timeout = 30s;
};
ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options);

// Whole contents of a file; throws std::runtime_error when it cannot be read.
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);
std::string read_file_text(const std::filesystem::path& path);
void write_file_text(const std::filesystem::path& path, std::string_view text);

// A fresh folder made by mkdtemp in the temporary directory, its name starting with `prefix`.
std::filesystem::path make_temp_dir(const std::string& prefix = "inkwarden-test");

// A fresh temporary folder removed with everything in it when released.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "inkwarden-test") : path_(make_temp_dir(prefix)) {}
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support

using test_support::ChildProcess;
using test_support::EnvOverlay;
using test_support::ProcessResult;
using test_support::run_process;
using test_support::TempDir;
