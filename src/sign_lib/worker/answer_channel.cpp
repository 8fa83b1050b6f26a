#include "sign_lib/worker/answer_channel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace sign_lib::worker {

UniqueFd take_answer_channel() {
  std::fflush(stdout);
  UniqueFd answers(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    // No standard error either: driver output goes nowhere rather than into the answers.
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null) ::dup2(null.get(), STDOUT_FILENO);
  }
  return answers;
}

}  // namespace sign_lib::worker
