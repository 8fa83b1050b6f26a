// The update check against a hostile download server on loopback (tests/integration/
// manifest_server.py): a manifest that announces a newer version with 256 MiB of release notes.
// Reports the check's peak memory, the growth of this process's peak resident size (VmHWM)
// over the check, and how long the check took. Standard output, where the check writes its
// progress lines, goes to /dev/null meanwhile.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/update/update_check.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long kBodyBytes = 256L << 20;

long self_status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// Sets this process's peak resident size back to its present size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The manifest server with a certificate for localhost; the request lines it prints are not
// read (one request fits the pipe).
class ManifestServer {
 public:
  ManifestServer() {
    // As in the program: a connection the server drops does not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    auto made = test_support::run_process(
        {"bash", (fs::path(SOURCE_DIR) / "scripts/make-dev-cert.sh").string(),
         (dir_.path() / "certs").string(), "localhost"});
    if (!made.exited || made.exit_code != 0) throw std::runtime_error(made.err);
    const std::string head = R"({"latest_version":"99.0.0","release_notes":")";
    const std::string tail = R"("})";
    const nlohmann::json routes = {
        {"/inkwarden/update.json",
         {{"status", 200},
          {"body", head + "@PAD@" + tail},
          {"pad", kBodyBytes - static_cast<long>(head.size() + tail.size())},
          {"headers", {{"Content-Type", "application/json"}}}}}};
    test_support::write_file_text(dir_.path() / "routes.json", routes.dump());
    process_.emplace(std::vector<std::string>{
        "/usr/bin/python3",
        (fs::path(SOURCE_DIR) / "tests/integration/manifest_server.py").string(),
        (dir_.path() / "certs/localhost.pem").string(),
        (dir_.path() / "certs/localhost.key").string(), (dir_.path() / "routes.json").string()});
    auto line = process_->read_line(std::chrono::seconds(20));
    if (!line || !line->starts_with("PORT ")) {
      throw std::runtime_error("manifest server did not start: " + process_->err());
    }
    port_ = std::stoi(line->substr(5));
  }

  app::update::UpdateCheckSettings settings() const {
    app::update::UpdateCheckSettings settings;
    settings.manifest_url = "https://localhost:" + std::to_string(port_) + "/inkwarden/update.json";
    settings.ca_file = (dir_.path() / "certs/dev-ca.pem").string();
    return settings;
  }

 private:
  test_support::TempDir dir_{"inkwarden-update-bench"};
  std::optional<test_support::ChildProcess> process_;
  int port_ = 0;
};

void BM_UpdateCheckWithA256MiBBody(benchmark::State& state) {
  ManifestServer server;
  for (auto _ : state) {
    auto [sender, receiver] = app::update::update_channel();
    std::fflush(stdout);
    const int saved_out = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    const long before = self_status_kib("VmRSS:");
    reset_peak();
    const auto start = Clock::now();
    app::update::check_for_updates(std::move(sender), server.settings());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = self_status_kib("VmHWM:");
    std::fflush(stdout);
    ::dup2(saved_out, STDOUT_FILENO);
    ::close(saved_out);
    state.counters["peak_growth_MiB"] = static_cast<double>(peak - before) / 1024.0;
    state.counters["check_s"] = seconds;
    state.counters["announced"] = receiver.try_receive() ? 1 : 0;
  }
}
BENCHMARK(BM_UpdateCheckWithA256MiBBody)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
