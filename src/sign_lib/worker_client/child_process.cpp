/*
 * Starts a child with posix_spawn, its standard input and output wired to pipes, and owns the
 * parent's pipe ends, the process id and, once reaped, the wait status. write_stdin keeps a
 * stalled reader within the caller's deadline through a non-blocking pipe and a poll loop. kill,
 * wait_blocking, discard and child_status_text share status_: once it holds a value, the id is
 * neither signalled nor waited for again.
 */
#include "sign_lib/worker_client/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "sign_lib/platform/platform.hpp"

extern char** environ;

namespace sign_lib::worker_client {
namespace {

// Owns both ends; any end not moved into the ChildProcess closes when the Pipe leaves scope, on
// every early return too.
struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Returns 0 or the errno of pipe2; close-on-exec is set as the pipe is made, never in a later
// step.
int make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe.read_end.reset(fds[0]);
  pipe.write_end.reset(fds[1]);
  return 0;
}

class SpawnActions {
 public:
  SpawnActions() { error_ = ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() {
    if (error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  int init_error() const { return error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int error_;
};

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments) {
  using R = Result<ChildProcess>;
  Pipe input;
  Pipe output;
  if (int error = make_pipe(input)) return R::fail(platform::errno_text(error));
  if (int error = make_pipe(output)) return R::fail(platform::errno_text(error));
  // Only our end is non-blocking, so a write to a child that stopped reading can be bounded.
  int flags = ::fcntl(input.write_end.get(), F_GETFL);
  if (flags < 0 || ::fcntl(input.write_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return R::fail(platform::errno_text(errno));
  }

  SpawnActions actions;
  if (actions.init_error() != 0) return R::fail(platform::errno_text(actions.init_error()));
  // dup2 clears close-on-exec on the copies; glibc does so even when the numbers coincide.
  int error = ::posix_spawn_file_actions_adddup2(actions.get(), input.read_end.get(), 0);
  if (error == 0) {
    error = ::posix_spawn_file_actions_adddup2(actions.get(), output.write_end.get(), 1);
  }
  // Descriptors this process inherited without close-on-exec (a launcher's pipes) stay here.
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (error != 0) return R::fail(platform::errno_text(error));

  std::string path = executable.string();
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(path.data());
  // posix_spawn takes non-const char pointers, so the const arguments are copied; the copies and
  // path must outlive the call.
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  error = ::posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (error != 0) return R::fail(platform::errno_text(error));

  // Only the parent's ends are kept; the child's ends close as input and output leave scope, so
  // the parent holds no write end of the output pipe and sees end of file once the child closes
  // it.
  ChildProcess child;
  child.pid_ = pid;
  child.stdin_pipe = std::move(input.write_end);
  child.stdout_pipe = std::move(output.read_end);
  return R(std::move(child));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : stdin_pipe(std::move(other.stdin_pipe)),
      stdout_pipe(std::move(other.stdout_pipe)),
      pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    discard();
    stdin_pipe = std::move(other.stdin_pipe);
    stdout_pipe = std::move(other.stdout_pipe);
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

std::error_code ChildProcess::write_stdin(std::string_view bytes,
                                          std::chrono::steady_clock::time_point deadline) {
  // A partial write drops what went out and loops: 100 bytes of which 64 fit leave 36 for the next
  // write.
  while (!bytes.empty()) {
    ssize_t written = ::write(stdin_pipe.get(), bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {errno, std::generic_category()};
    // The pipe is full: wait until the child reads or the deadline passes.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::make_error_code(std::errc::timed_out);
    pollfd entry{stdin_pipe.get(), POLLOUT, 0};
    // Capped at 2^30 ms to fit poll's int; after a timeout or EINTR the loop writes again and
    // rechecks the deadline.
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready < 0 && errno != EINTR) return {errno, std::generic_category()};
  }
  return {};
}

void ChildProcess::kill() {
  // A reaped id may already belong to another process, so it is not signalled.
  if (pid_ > 0 && !reaped()) ::kill(pid_, SIGKILL);
}

void ChildProcess::wait_blocking() {
  // Blocks with no timeout, as discard kills first; a waitpid failure other than EINTR records -1,
  // which stops later waits and kills.
  if (pid_ <= 0 || reaped()) return;
  int status = 0;
  for (;;) {
    pid_t result = ::waitpid(pid_, &status, 0);
    if (result == pid_) {
      status_ = status;
      return;
    }
    if (result < 0 && errno == EINTR) continue;
    // Reaped elsewhere (ECHILD): nothing is left to wait for.
    status_ = -1;
    return;
  }
}

void ChildProcess::discard() {
  // Standard input closes first, then SIGKILL, a reap and standard output; a second call finds
  // empty pipes and a reaped child.
  stdin_pipe.reset();
  kill();
  wait_blocking();
  stdout_pipe.reset();
}

std::string child_status_text(ChildProcess& child) {
  // With WNOHANG a result of 0 means still running and leaves status_ empty, so a later call asks
  // again.
  if (!child.reaped()) {
    int status = 0;
    pid_t result;
    do {
      result = ::waitpid(child.pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      int error = errno;
      // Reaped elsewhere: never signal that process id again.
      if (error == ECHILD) child.status_ = -1;
      return fmt::format("çocuk süreç durumu okunamadı: {}", platform::errno_text(error));
    }
    if (result == 0) return "çocuk süreç hâlâ çalışıyor";
    child.status_ = status;
  }
  // A signal death names the signal number, a normal exit its code; any other status gets the None
  // text.
  int status = *child.status_;
  if (WIFSIGNALED(status)) return fmt::format("çocuk süreç {} sinyali ile öldü", WTERMSIG(status));
  if (WIFEXITED(status))
    return fmt::format("çocuk süreç çıkış kodu: Some({})", WEXITSTATUS(status));
  return "çocuk süreç çıkış kodu: None";
}

}  // namespace sign_lib::worker_client
