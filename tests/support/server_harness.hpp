#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/softhsm_fixture.hpp"
#include "support/worker_sandbox.hpp"
#include "support/wss_client.hpp"

// The signing server in a child process (tests/programs/server_host) with development TLS files
// and, when asked, SoftHSM tokens behind a sandboxed worker.
namespace test_support {

// Runs scripts/make-dev-cert.sh into `dir` for the build's host name; throws on failure.
void make_dev_certs(const std::filesystem::path& dir);

struct ServerHostOptions {
  bool softhsm = true;
  std::uint16_t port = 0;  // 0: a free port
  std::chrono::milliseconds sleep_unit = std::chrono::seconds(1);
  int sleep_count = 60;
  std::optional<std::chrono::milliseconds> handshake_time_limit;  // the server's own by default
  std::optional<std::chrono::milliseconds> accept_retry_pause;
  bool report_jobs = false;
};

class ServerHost {
 public:
  explicit ServerHost(ServerHostOptions options = {});
  ~ServerHost();

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& certs_dir() const { return certs_; }
  std::filesystem::path ca_file() const { return certs_ / "dev-ca.pem"; }
  const SoftHsmFixture& hsm() const { return *hsm_; }

  // A connected page, sending `origin` as its Origin header when given; the greeting has not
  // been read yet.
  std::unique_ptr<WssClient> connect(std::optional<std::string> origin = std::nullopt);
  // A connected page whose greeting has been read and checked.
  std::unique_ptr<WssClient> page(std::optional<std::string> origin = std::nullopt);

  // Writes a command line and waits for its "ok".
  void command(const std::string& line);
  // Writes a command line whose answer the caller reads itself.
  void process_command_line(const std::string& line);
  // The next stdout line that starts with `prefix` (earlier other lines are kept); nothing
  // when none comes in time.
  std::optional<std::string> expect_line(
      const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Lines seen so far that start with `prefix`, without consuming them.
  std::vector<std::string> seen(const std::string& prefix);
  // Reads whatever stdout has now into the seen lines.
  void poll(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  pid_t pid() const;

  // Log events and tagged lines written so far (host and worker).
  std::string log() const;
  // Waits until the log holds `text` `count` times.
  bool wait_for_log(const std::string& text, std::size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<SoftHsmFixture> hsm_;
  std::unique_ptr<WorkerSandbox> sandbox_;
  std::unique_ptr<ChildProcess> process_;
  std::filesystem::path certs_;
  std::filesystem::path log_;
  std::uint16_t port_ = 0;
  std::vector<std::string> lines_;
};

// Number of times `needle` occurs in `text`.
std::size_t count_of(const std::string& text, const std::string& needle);

}  // namespace test_support

using test_support::ServerHost;
using test_support::ServerHostOptions;
