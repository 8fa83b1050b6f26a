#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sign_lib/common/result.hpp"
#include "sign_lib/common/unique_fd.hpp"

namespace sign_lib::worker_client {

// A child process started with pipes on its standard input and output; standard error, the
// environment and the working directory are the parent's. It inherits no other descriptor: the
// parent's ends of the pipes are close-on-exec, and every descriptor above 2 is closed in the
// child before it starts. Destruction kills and reaps the child.
class ChildProcess {
 public:
  // Starts `executable` with `arguments` (argv[0] is the executable's path). The error is the
  // system's error text.
  static Result<ChildProcess> spawn(const std::filesystem::path& executable,
                                    const std::vector<std::string>& arguments);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { discard(); }

  pid_t pid() const { return pid_; }
  bool reaped() const { return status_.has_value(); }

  // Write end of the child's standard input and read end of its standard output; either may be
  // empty (the output pipe is lent out while a reader uses it).
  UniqueFd stdin_pipe;
  UniqueFd stdout_pipe;

  // Writes all of `bytes` to the standard-input pipe. Fails with the write's error (EPIPE once
  // the child is gone) or with errc::timed_out when the child does not take the bytes in time.
  std::error_code write_stdin(std::string_view bytes,
                              std::chrono::steady_clock::time_point deadline);

  // SIGKILL unless already reaped; the outcome is ignored.
  void kill();

  // Closes standard input, kills, waits for the end (repeating the wait on EINTR) and closes
  // standard output. No grace period. Safe to call more than once.
  void discard();

  // Non-blocking status query (reaps the child if it has ended), as a user-facing text.
  friend std::string child_status_text(ChildProcess& child);

 private:
  ChildProcess() = default;
  void wait_blocking();

  pid_t pid_ = -1;
  std::optional<int> status_;  // wait status once reaped
};

std::string child_status_text(ChildProcess& child);

}  // namespace sign_lib::worker_client
