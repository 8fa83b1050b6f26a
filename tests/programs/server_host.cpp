// Starts the signing server the way the window does and stands in for the window: stdin
// commands answer waiting requests, statuses and PIN requests appear on stdout.
//
//   server_host --certs DIR [--port N] [--worker EXE] [--sleep-ms N] [--sleep-count N]
//               [--handshake-limit-ms N] [--accept-pause-ms N] [--report-jobs] [--stderr FILE]
//
// stdout: "listening <port>" or "listener-error <chain>", then "status <debug> [request=<id>]",
// "pin_request <id> <origin>" followed by "named <id> <slot> <certificate>" (what the page named,
// "-" for nothing), "job list data=yes|no", "job sign data=yes|no" and the answers to commands.
// stdin: "confirm <id> <slot> <pin> <certificate>" (answers "confirm true|false"), "cancel <id>"
// (with the window's cancel text; "cancel true|false"), "refuse <id> <reason>" ("refuse
// true|false"), "waiting <id>" ("waiting true|false"), "limit-fds", "unlimit-fds",
// "shutdown-listener" (accepting then fails for good), "sign-fake data|nodata|off"
// (sign jobs answer data without messages, or no data and no errors, instead of asking the
// worker), "ping", "quit"; the others answer "ok".
#include <execinfo.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "sign_lib/hand_off/channels.hpp"
#include "sign_lib/hand_off/pin_hand_off.hpp"
#include "sign_lib/server/server_thread.hpp"
#include "sign_lib/server/tls_listener.hpp"
#include "sign_lib/worker_client/client.hpp"

namespace {

using namespace sign_lib;

std::mutex out_mutex;
// 0: sign jobs go to the worker; 1: data without messages; 2: no data and no errors.
std::atomic<int> fake_sign{0};

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string arg_value(int& i, int argc, char** argv) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "missing value for %s\n", argv[i]);
    std::exit(2);
  }
  return argv[++i];
}

rlim_t descriptor_limit_at_start = 0;

// Lowers the descriptor limit to the lowest free descriptor, so no new one can be made.
void limit_descriptors() {
  int probe = ::dup(0);
  ::close(probe);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  descriptor_limit_at_start = limit.rlim_cur;
  limit.rlim_cur = static_cast<rlim_t>(probe);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void unlimit_descriptors() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = descriptor_limit_at_start;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A crash leaves its stack in the log for the test's failure report.
void on_crash(int signal) {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, 2);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGSEGV, on_crash);
  ::signal(SIGABRT, on_crash);
  server::ListenerOptions listener_options;
  server::ServerSettings settings;
  bool report_jobs = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--certs") {
      listener_options.certs_dir = arg_value(i, argc, argv);
    } else if (arg == "--port") {
      listener_options.port = static_cast<std::uint16_t>(std::stoi(arg_value(i, argc, argv)));
    } else if (arg == "--worker") {
      worker_client::WorkerClientSettings worker_settings;
      worker_settings.executable = arg_value(i, argc, argv);
      worker_client::configure_worker_client(worker_settings);
    } else if (arg == "--sleep-ms") {
      settings.wait.sleep_unit = std::chrono::milliseconds(std::stoi(arg_value(i, argc, argv)));
    } else if (arg == "--sleep-count") {
      settings.wait.sleep_count = std::stoi(arg_value(i, argc, argv));
    } else if (arg == "--handshake-limit-ms") {
      settings.handshake_time_limit =
          std::chrono::milliseconds(std::stoi(arg_value(i, argc, argv)));
    } else if (arg == "--accept-pause-ms") {
      settings.accept_retry_pause = std::chrono::milliseconds(std::stoi(arg_value(i, argc, argv)));
    } else if (arg == "--stderr") {
      // Standard error (log events and tagged lines) goes to a file the test reads.
      auto path = arg_value(i, argc, argv);
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd < 0 || ::dup2(fd, 2) < 0) return 2;
      ::close(fd);
    } else if (arg == "--report-jobs") {
      report_jobs = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (report_jobs) {
    settings.worker.list_certificates = [] {
      auto result = worker_client::list_certificates_task_body();
      say(std::string("job list data=") + (result.data ? "yes" : "no"));
      return result;
    };
  }
  settings.worker.sign = [report_jobs](worker_client::SignJob job) {
    switch (fake_sign.load()) {
      case 1:
        return protocol::SignatureResult::success(protocol::Json{{"signature", "AA=="}});
      case 2:
        return protocol::SignatureResult::failure({}, {});
      default:
        break;
    }
    auto result = worker_client::sign_task_body(std::move(job));
    if (report_jobs) say(std::string("job sign data=") + (result.data ? "yes" : "no"));
    return result;
  };

  // The window's side: the hand-off and the channels, created in the window's order.
  auto hand_off = sign_lib::hand_off::PinHandOff::create();
  auto [status_tx, status_rx] = sign_lib::hand_off::status_channel();
  auto [request_tx, request_rx] = sign_lib::hand_off::pin_request_channel();

  auto listener = server::create_secure_listener(listener_options);
  if (!listener) {
    say(fmt::format("listener-error {:#}", listener.error()));
    return 3;
  }
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ::getsockname(listener->listener.get(), reinterpret_cast<sockaddr*>(&bound), &size);
  const int listener_fd = listener->listener.get();

  server::WssStartPackage package{status_tx,     hand_off,
                                  listener->tls, std::move(listener->listener),
                                  request_tx,    std::move(settings)};
  if (!server::start_wss_thread(std::move(package)).ok()) {
    say("thread-error");
    return 4;
  }
  say("listening " + std::to_string(ntohs(bound.sin_port)));

  std::thread([&status_rx, &request_rx] {
    for (;;) {
      while (auto status = status_rx.try_receive()) {
        say("status " + status->debug() +
            (status->request ? " request=" + std::to_string(*status->request) : ""));
      }
      while (auto request = request_rx.try_receive()) {
        const std::string id = std::to_string(request->id);
        say("pin_request " + id + " " + request->origin);
        say("named " + id + " " + request->slot_id.value_or("-") + " " +
            request->certificate.value_or("-"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }).detach();

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb;
    sign_lib::hand_off::RequestId id = 0;
    words >> verb >> id;
    if (verb == "confirm") {
      std::string slot, pin, certificate;
      words >> slot >> pin >> certificate;
      bool taken = hand_off->confirm(id, std::move(pin), std::move(slot), std::move(certificate));
      say(std::string("confirm ") + (taken ? "true" : "false"));
      continue;
    } else if (verb == "cancel") {
      const bool taken = hand_off->cancel(id, "Kullanıcı PIN girişini iptal etti.");
      say(std::string("cancel ") + (taken ? "true" : "false"));
      continue;
    } else if (verb == "refuse") {
      std::string reason;
      std::getline(words >> std::ws, reason);
      say(std::string("refuse ") + (hand_off->refuse(id, std::move(reason)) ? "true" : "false"));
      continue;
    } else if (verb == "waiting") {
      say(std::string("waiting ") + (hand_off->waiting(id) ? "true" : "false"));
      continue;
    } else if (line.rfind("sign-fake ", 0) == 0) {
      auto mode = line.substr(10);
      fake_sign = mode == "data" ? 1 : mode == "nodata" ? 2 : 0;
    } else if (line == "limit-fds") {
      limit_descriptors();
    } else if (line == "unlimit-fds") {
      unlimit_descriptors();
    } else if (line == "shutdown-listener") {
      ::shutdown(listener_fd, SHUT_RDWR);
    } else if (line == "ping") {
      say("pong");
      continue;
    } else if (line == "quit") {
      break;
    } else {
      say("unknown-command");
      continue;
    }
    say("ok");
  }
  std::fflush(stdout);
  std::_Exit(0);
}
