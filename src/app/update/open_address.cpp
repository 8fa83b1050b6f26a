/*
 * Opens a web address with the desktop's address handler. It first has libcurl's URL parser accept
 * the text and report an http or https scheme. It then prepares the posix_spawn attribute and
 * file-action objects, starts the handler with posix_spawnp, and waits for the handler to exit. A
 * start failure, a wait failure, a nonzero exit status or an ending by signal each becomes an
 * error text. The SpawnObject wrappers must have been initialised and filled by prepare before the
 * spawn, and they destroy their objects when the function returns.
 */
#include "app/update/open_address.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <string>

#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"

// Passed to posix_spawnp so that the handler gets this process's environment.
extern char** environ;

namespace app::update {
namespace {

using sign_lib::Result;
using sign_lib::Unit;

#if defined(__APPLE__)
constexpr const char* kHandler = "open";
#else
constexpr const char* kHandler = "xdg-open";
#endif

Result<Unit> fail(std::string text) { return Result<Unit>::fail(std::move(text)); }

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextFree {
  void operator()(char* text) const { curl_free(text); }
};

// Parsed by libcurl's URL parser, which refuses blanks, control characters and addresses
// without a scheme; only http and https pass.
bool is_web_address(std::string_view address) {
  // c_str() would cut the text at an embedded NUL, so the address that was checked would differ
  // from the argument passed to the handler; such text is refused outright.
  if (address.find('\0') != std::string_view::npos) return false;
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) {
    return false;
  }
  char* raw_scheme = nullptr;
  // The scheme string is allocated by libcurl and released with curl_free through the unique_ptr
  // below.
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &raw_scheme, 0) != CURLUE_OK) return false;
  std::unique_ptr<char, CurlTextFree> scheme(raw_scheme);
  std::string_view name = scheme.get();
  return name == "http" || name == "https";
}

// A posix_spawn attribute or file-action object, destroyed with its owner.
template <class Object, int (*kInit)(Object*), int (*kDestroy)(Object*)>
class SpawnObject {
 public:
  // An init failure is stored rather than thrown; the destructor destroys the object only when
  // init succeeded.
  SpawnObject() : error_(kInit(&object_)) {}
  ~SpawnObject() {
    if (error_ == 0) kDestroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  int error() const { return error_; }
  Object* get() { return &object_; }

 private:
  Object object_;
  int error_;
};

using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;
using SpawnFileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                     ::posix_spawn_file_actions_destroy>;

// The handler starts with default signal handling (this process ignores SIGPIPE), with standard
// input and output on /dev/null and standard error shared (the log file).
int prepare(SpawnAttributes& attributes, SpawnFileActions& actions) {
  // A failed init is reported with its own error code, before the object is used.
  if (attributes.error() != 0) return attributes.error();
  if (actions.error() != 0) return actions.error();
  sigset_t none;
  sigset_t reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  sigaddset(&reset, SIGPIPE);
  int error = ::posix_spawnattr_setsigmask(attributes.get(), &none);
  if (error == 0) error = ::posix_spawnattr_setsigdefault(attributes.get(), &reset);
  if (error == 0) {
    error = ::posix_spawnattr_setflags(attributes.get(),
                                       POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  // Descriptor 0 is opened read-only and descriptor 1 write-only; descriptor 2 is left as
  // inherited.
  for (int fd = 0; fd <= 1 && error == 0; ++fd) {
    error = ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                               fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The first nonzero result skips every later step and is returned as is.
  return error;
}

}  // namespace

Result<Unit> open_address(std::string_view address) {
  if (!is_web_address(address)) {
    return fail(
        fmt::format("not an http or https address: {}", sign_lib::log::debug_quote(address)));
  }
  SpawnAttributes attributes;
  SpawnFileActions actions;
  if (int error = prepare(attributes, actions); error != 0) {
    return fail(fmt::format("{} could not be started: {}", kHandler,
                            sign_lib::platform::errno_text(error)));
  }
  std::string handler = kHandler;
  std::string argument(address);
  // argv needs mutable char pointers, so the handler name and the address are copied into local
  // strings. argv[0] is the handler's name.
  char* argv[] = {handler.data(), argument.data(), nullptr};
  pid_t pid = -1;
  // The "p" variant searches PATH for the handler's name.
  if (int error = ::posix_spawnp(&pid, kHandler, actions.get(), attributes.get(), argv, environ);
      error != 0) {
    return fail(fmt::format("{} could not be started: {}", kHandler,
                            sign_lib::platform::errno_text(error)));
  }
  int status = 0;
  // Retried only when a signal interrupts the wait; any other failure is returned at once.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return fail(fmt::format("{} could not be waited for: {}", kHandler,
                              sign_lib::platform::errno_text(errno)));
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Unit{};
  if (WIFEXITED(status)) {
    return fail(fmt::format("{} failed with exit status {}", kHandler, WEXITSTATUS(status)));
  }
  // Without WUNTRACED, waitpid reports only an exit or an ending by signal, so this is the signal
  // case.
  return fail(fmt::format("{} ended by signal {}", kHandler, WTERMSIG(status)));
}

}  // namespace app::update
