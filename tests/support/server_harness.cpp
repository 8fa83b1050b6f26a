/*
 * Starts the server_host test program with freshly made development certificates and, when asked,
 * SoftHSM tokens reached through a sandboxed worker, then lets tests drive it over its standard
 * streams and read its log file. The constructor blocks until the child's first stdout line
 * announces its port. Later stdout lines are buffered in lines_: expect_line consumes them by
 * prefix, while seen and poll only look or add. Commands are written to the child's stdin, and
 * command also waits for an "ok" line. The destructor asks the host to quit and prints the tail of
 * its log when the test failed or the host had already stopped.
 */
#include "support/server_harness.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "sign_lib/server/tls_listener.hpp"
#include "support/test_env.hpp"

namespace test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void make_dev_certs(const fs::path& dir) {
  auto run = run_process({(test_env::source_dir() / "scripts/make-dev-cert.sh").string(),
                          dir.string(), std::string(sign_lib::server::tls_host_name())});
  // A run ended by a signal or a timeout has exited false, so it throws here as well.
  if (!run.exited || run.exit_code != 0) {
    throw std::runtime_error("make-dev-cert.sh: " + run.describe() + "\n" + run.err);
  }
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  // The next search starts at at + 1, so overlapping matches count: "aaa" holds "aa" twice. An
  // empty needle matches at every position from 0 to text.size(), giving size + 1.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

ServerHost::ServerHost(ServerHostOptions options)
    : dir_(std::make_unique<TempDir>("inkwarden-server")) {
  certs_ = dir_->path() / "certs";
  log_ = dir_->path() / "host.log";
  make_dev_certs(certs_);

  std::vector<std::string> argv = {(test_env::programs_dir() / "server_host").string(),
                                   "--certs",
                                   certs_.string(),
                                   "--port",
                                   std::to_string(options.port),
                                   "--sleep-ms",
                                   std::to_string(options.sleep_unit.count()),
                                   "--sleep-count",
                                   std::to_string(options.sleep_count),
                                   "--stderr",
                                   log_.string()};
  // These flags are only appended when set, so otherwise the host runs with its own defaults.
  if (options.report_jobs) argv.push_back("--report-jobs");
  if (options.handshake_time_limit) {
    argv.push_back("--handshake-limit-ms");
    argv.push_back(std::to_string(options.handshake_time_limit->count()));
  }
  if (options.accept_retry_pause) {
    argv.push_back("--accept-pause-ms");
    argv.push_back(std::to_string(options.accept_retry_pause->count()));
  }
  SpawnOptions spawn;
  if (options.softhsm) {
    // The fixture and sandbox are declared before process_, so process_ is destroyed first and the
    // child is killed and reaped while the tokens and worker files still exist.
    hsm_ = std::make_unique<SoftHsmFixture>();
    sandbox_ = std::make_unique<WorkerSandbox>();
    sandbox_->add_driver(SoftHsmFixture::kModule, "libsofthsm2.so", true);
    sandbox_->set_softhsm_conf(hsm_->conf_path());
    argv.push_back("--worker");
    argv.push_back(sandbox_->exe_path().string());
    spawn.env = sandbox_->environment();
  }
  process_ = std::make_unique<ChildProcess>(argv, spawn);
  // The first line must be "listening <port>". substr(10) skips those ten characters, so
  // "listening 43211" gives 43211. std::stoi throws if no digits follow.
  auto first = process_->read_line(30s);
  if (!first || first->rfind("listening ", 0) != 0) {
    throw std::runtime_error("server_host did not start: " + first.value_or("(no line)") + "\n" +
                             log());
  }
  port_ = static_cast<std::uint16_t>(std::stoi(first->substr(10)));
}

ServerHost::~ServerHost() {
  if (!process_) return;
  // This is sampled before "quit" is sent, so a host that had already died is reported even when
  // the test passed.
  bool was_running = process_->running();
  process_->write_stdin("quit\n");
  process_->wait(5s);
  if (::testing::Test::HasFailure() || !was_running) {
    // The host's side of a failure.
    auto text = log();
    std::fprintf(stderr, "--- server_host (%s), last log lines:\n%s\n",
                 was_running ? "running" : process_->result().describe().c_str(),
                 text.substr(text.size() > 6000 ? text.size() - 6000 : 0).c_str());
  }
}

std::unique_ptr<WssClient> ServerHost::connect(std::optional<std::string> origin) {
  return std::make_unique<WssClient>(
      port_, ca_file(), std::string(sign_lib::server::tls_host_name()), 10s, std::move(origin));
}

std::unique_ptr<WssClient> ServerHost::page(std::optional<std::string> origin) {
  auto client = connect(std::move(origin));
  auto greeting = client->read(10s);
  // A missing greeting (nullopt) also compares unequal here and throws.
  if (greeting != R"({"info":"Bağlandı"})") {
    throw std::runtime_error("unexpected greeting: " + greeting.value_or("(none)"));
  }
  return client;
}

void ServerHost::poll(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Lines already available are drained with a zero timeout. After the deadline it returns;
    // before it, each pass waits up to 10 ms for one more line so the loop does not spin.
    auto line = process_->read_line(0ms);
    if (line) {
      lines_.push_back(*line);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    if (auto next = process_->read_line(10ms)) lines_.push_back(*next);
  }
}

std::optional<std::string> ServerHost::expect_line(const std::string& prefix,
                                                   std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The earliest buffered match is removed and returned, and non-matching lines stay for later
    // calls. Each new line is read with the remaining time, and the end of output ends the wait
    // early.
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      if (it->rfind(prefix, 0) == 0) {
        std::string line = *it;
        lines_.erase(it);
        return line;
      }
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    // duration_cast truncates, so a remaining fraction of a millisecond becomes a 0 ms read.
    auto line =
        process_->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (!line) return std::nullopt;
    lines_.push_back(*line);
  }
}

std::vector<std::string> ServerHost::seen(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

void ServerHost::process_command_line(const std::string& line) {
  process_->write_stdin(line + "\n");
}

void ServerHost::command(const std::string& line) {
  process_->write_stdin(line + "\n");
  // The "ok" line is consumed by expect_line, and any other lines read on the way stay buffered.
  if (!expect_line("ok", 10s)) throw std::runtime_error("no answer to command: " + line);
}

pid_t ServerHost::pid() const { return process_->pid(); }

std::string ServerHost::log() const {
  std::error_code ec;
  // A log that does not exist yet gives empty text instead of an exception from read_file_text.
  if (!fs::exists(log_, ec)) return {};
  return read_file_text(log_);
}

bool ServerHost::wait_for_log(const std::string& text, std::size_t count,
                              std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The whole log is reread and recounted every 20 ms until the count is reached or the deadline
    // passes.
    if (count_of(log(), text) >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace test_support
