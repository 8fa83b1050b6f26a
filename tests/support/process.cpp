/*
 * Runs child processes for tests through posix_spawnp. Each child gets pipes on stdin, stdout and,
 * optionally, stderr, and runs in a process group of its own. Input is buffered and written
 * through a non-blocking pipe. pump_once polls the open descriptors once, writing pending input
 * and appending output into out_ and err_. read_line, wait and running all pump until a condition
 * or deadline is met, so output is collected only while one of them runs. run_process combines
 * spawn, input, wait and a kill on timeout. File helpers and temporary folders follow.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

// The process's current environment, which build_environment copies when inheriting.
extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Setting -1 marks the descriptor closed everywhere in this file, so closing twice is harmless.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string errno_message(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The result is clamped to 0 once the deadline has passed, and pump takes 0 as time up.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// write() that turns a closed pipe into EPIPE instead of killing the test process with SIGPIPE.
ssize_t write_without_sigpipe(int fd, const void* data, size_t size) {
  // SIGPIPE is blocked only on this thread for the write. A SIGPIPE raised by EPIPE stays pending,
  // and sigtimedwait with a zero timeout consumes it before the old mask returns.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = ::write(fd, data, size);
  int error = errno;
  if (n < 0 && error == EPIPE) {
    timespec zero{};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // errno is restored because sigtimedwait can overwrite it with EAGAIN.
  errno = error;
  return n;
}

// Pipe ends kept by the test process are close-on-exec so parallel spawns do not inherit them.
void make_pipe(int fds[2]) {
  // Close-on-exec on all four ends; the child still gets its ends because dup2 copies do not keep
  // the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(errno_message("pipe2", errno));
}

}  // namespace

// A map drops duplicate names and sorts the result. With PATH=/bin inherited and an overlay of
// DISPLAY=":3" plus HOME unset, the result is DISPLAY=:3 and PATH=/bin with HOME gone. Entries
// without '=' are skipped.
std::vector<std::string> build_environment(const EnvOverlay& overlay, bool inherit) {
  std::map<std::string, std::string> vars;
  if (inherit) {
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text(*entry);
      auto eq = text.find('=');
      if (eq == std::string_view::npos) continue;
      vars[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
    }
  }
  for (const auto& [name, value] : overlay) {
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::vector<std::string> result;
  result.reserve(vars.size());
  for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
  return result;
}

// A final newline adds no empty line, so "a\n\nb" gives "a", "", "b", "a\n" gives "a" and "" gives
// nothing.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.emplace_back(text);
      break;
    }
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The text reads "timed out, exit 0" or "signal 9".
std::string ProcessResult::describe() const {
  std::string text;
  if (timed_out) text = "timed out, ";
  if (exited)
    text += "exit " + std::to_string(exit_code);
  else
    text += "signal " + std::to_string(term_signal);
  return text;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::invalid_argument("ChildProcess: empty argv");
  // err starts as -1s, so without capture err_fd_ is -1 and the child writes to the test's own
  // stderr.
  int in[2], out[2], err[2] = {-1, -1};
  make_pipe(in);
  make_pipe(out);
  if (options.capture_stderr) make_pipe(err);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (options.capture_stderr) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  // Own process group (so a timeout kills grandchildren too), default signal handling and an
  // empty signal mask whatever the test process set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Process group 0 makes the child the leader of a new group whose id is its pid, which
  // kill_group targets as -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // env_strings must outlive the spawn because env points into its buffers.
  auto env_strings = build_environment(options.env, options.inherit_env);
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);

  // posix_spawnp searches PATH for argv[0] and returns an error number rather than setting errno,
  // hence errno_message(rc).
  int rc = ::posix_spawnp(&pid_, argv[0].c_str(), &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  // The parent closes the child's ends so that the child's exit closes the last writer and the
  // read ends see EOF.
  if (err[1] >= 0) ::close(err[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (rc != 0) {
    pid_ = -1;
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    throw std::runtime_error(errno_message("posix_spawn " + argv[0], rc));
  }
  ::fcntl(in_fd_, F_SETFL, ::fcntl(in_fd_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    // The child is killed and then reaped with a blocking wait so that no zombie is left.
    kill_group(SIGKILL);
    reap(true);
  }
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

void ChildProcess::write_stdin(std::string_view text) {
  // One zero-timeout pump writes what fits now; the rest goes out during later pumps.
  pending_in_.append(text);
  pump_once(0);
}

void ChildProcess::close_stdin() {
  // The close is deferred until pending_in_ has been fully written.
  close_after_write_ = true;
  pump_once(0);
}

void ChildProcess::kill_group(int signal) {
  if (pid_ > 0 && !reaped_) {
    // The group may already be gone while the leader is a zombie; then signal the leader.
    if (::kill(-pid_, signal) != 0) ::kill(pid_, signal);
  }
}

bool ChildProcess::reap(bool block) {
  if (reaped_) return true;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child runs, which reports false. The status is kept for
    // result().
    pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = status;
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

bool ChildProcess::running() {
  // Pumping first keeps a child that is blocked on a full output pipe able to finish.
  pump_once(0);
  return !reap(false);
}

void ChildProcess::pump_once(int timeout_ms) {
  // The stdin end is closed as soon as close was asked for and nothing is pending.
  if (in_fd_ >= 0 && pending_in_.empty() && close_after_write_) close_fd(in_fd_);
  pollfd fds[3];
  int count = 0;
  int in_index = -1, out_index = -1, err_index = -1;
  if (in_fd_ >= 0 && !pending_in_.empty()) {
    in_index = count;
    fds[count++] = {in_fd_, POLLOUT, 0};
  }
  if (out_fd_ >= 0) {
    out_index = count;
    fds[count++] = {out_fd_, POLLIN, 0};
  }
  if (err_fd_ >= 0) {
    err_index = count;
    fds[count++] = {err_fd_, POLLIN, 0};
  }
  if (count == 0) {
    // With no descriptors open, this only sleeps out the timeout so pump loops don't spin.
    if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
    return;
  }
  int ready = ::poll(fds, count, timeout_ms);
  // A timeout or a poll error such as EINTR returns without reading; the caller loops.
  if (ready <= 0) return;

  if (in_index >= 0 && fds[in_index].revents) {
    ssize_t n = write_without_sigpipe(in_fd_, pending_in_.data(), pending_in_.size());
    if (n > 0) {
      pending_in_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      // The child closed its end: drop what it will never read.
      pending_in_.clear();
      close_fd(in_fd_);
    }
    // This is checked again because the write may just have emptied the buffer.
    if (in_fd_ >= 0 && pending_in_.empty() && close_after_write_) close_fd(in_fd_);
  }
  char buffer[65536];
  auto drain = [&](int index, int& fd, std::string& sink) {
    if (index < 0 || !fds[index].revents) return;
    // The read ends are blocking, but poll has reported them ready, so one read of at most 64 KiB
    // returns without waiting.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
      sink.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      close_fd(fd);
  };
  drain(out_index, out_fd_, out_);
  drain(err_index, err_fd_, err_);
}

template <typename Stop>
void ChildProcess::pump(Clock::time_point deadline, Stop stop) {
  // Stop is checked before each slice: with 55 ms left the slices are 20, 20 and 15 ms, then the
  // loop returns.
  while (!stop()) {
    int left = remaining_ms(deadline);
    if (left == 0) return;
    // Short slices so that the end of the child is noticed while its pipes stay quiet.
    pump_once(left < 20 ? left : 20);
  }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // The line is returned without its newline. Text after the last newline stays in out_ and gives
  // nullopt once the stream closes.
  pump(deadline, [&] { return out_.find('\n') != std::string::npos || out_fd_ < 0; });
  auto end = out_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = out_.substr(0, end);
  out_.erase(0, end + 1);
  return line;
}

bool ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // A child still running at the deadline gives false and is not killed here.
  pump(deadline, [&] { return reap(false); });
  if (!reap(false)) return false;
  // Collect what is still in the pipes; a grandchild holding them open gets a short grace.
  auto grace = std::min(deadline, Clock::now() + 2s);
  // The drain lasts at most 2 s, and never past the caller's deadline.
  pump(grace, [&] { return out_fd_ < 0 && err_fd_ < 0; });
  close_fd(in_fd_);
  return true;
}

ProcessResult ChildProcess::result() const {
  ProcessResult r;
  r.out = out_;
  r.err = err_;
  // An unreaped child keeps ProcessResult's default exit fields; only the captured output is
  // filled.
  if (reaped_) {
    if (WIFEXITED(status_)) {
      r.exited = true;
      r.exit_code = WEXITSTATUS(status_);
    } else if (WIFSIGNALED(status_)) {
      r.term_signal = WTERMSIG(status_);
    }
  }
  return r;
}

ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  ChildProcess child(argv, options.spawn);
  child.write_stdin(options.stdin_text);
  if (options.close_stdin) child.close_stdin();
  // On timeout the group is killed and reaped with up to 5 s more, while timed_out records what
  // happened.
  bool timed_out = !child.wait(options.timeout);
  if (timed_out) {
    child.kill_group(SIGKILL);
    child.wait(5s);
  }
  ProcessResult result = child.result();
  result.timed_out = timed_out;
  return result;
}

ProcessResult run_process(const std::vector<std::string>& argv, const EnvOverlay& env,
                          std::string_view stdin_text, std::chrono::milliseconds timeout) {
  RunOptions options;
  options.spawn.env = env;
  options.stdin_text = std::string(stdin_text);
  options.timeout = timeout;
  return run_process(argv, options);
}

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // The whole file is read in binary mode, so the bytes are unchanged.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Checking after the write reports both a failed open and a failed write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  // mkdtemp replaces XXXXXX with unique characters and creates the folder with mode 0700.
  if (!::mkdtemp(templ.data())) throw std::runtime_error(errno_message("mkdtemp " + templ, errno));
  return templ;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The whole tree is removed, and errors are ignored so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
