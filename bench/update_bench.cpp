// The update check against a hostile download server on loopback (tests/integration/
// manifest_server.py): a manifest that announces a newer version with 256 MiB of release notes.
// Reports the check's peak memory, the growth of this process's peak resident size (VmHWM)
// over the check, and how long the check took. Standard output, where the check writes its
// progress lines, goes to /dev/null meanwhile.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/update/update_check.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long kBodyBytes = 256L << 20;

void run_or_die(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "update_bench: failed: %s\n", command.c_str());
    std::exit(1);
  }
}

long self_status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// Sets this process's peak resident size back to its present size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class ManifestServer {
 public:
  ManifestServer() {
    ::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/inkwarden-update-bench.XXXXXX";
    root_ = ::mkdtemp(pattern);
    run_or_die("bash " + (fs::path(SOURCE_DIR) / "scripts/make-dev-cert.sh").string() + " " +
               (root_ / "certs").string() + " localhost >/dev/null");
    const std::string head = R"({"latest_version":"99.0.0","release_notes":")";
    const std::string tail = R"("})";
    nlohmann::json routes = {{"/inkwarden/update.json",
                              {{"status", 200},
                               {"body", head + "@PAD@" + tail},
                               {"pad", kBodyBytes - static_cast<long>(head.size() + tail.size())},
                               {"headers", {{"Content-Type", "application/json"}}}}}};
    std::ofstream(root_ / "routes.json") << routes.dump();

    int from_child[2];
    if (::pipe(from_child) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::string python = "/usr/bin/python3";
    std::string script = (fs::path(SOURCE_DIR) / "tests/integration/manifest_server.py").string();
    std::string chain = (root_ / "certs/localhost.pem").string();
    std::string key = (root_ / "certs/localhost.key").string();
    std::string routes_file = (root_ / "routes.json").string();
    std::vector<char*> argv = {python.data(), script.data(),      chain.data(),
                               key.data(),    routes_file.data(), nullptr};
    if (posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "update_bench: cannot start the manifest server\n");
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(from_child[1]);
    std::string line;
    char c;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    if (line.rfind("PORT ", 0) != 0) {
      std::fprintf(stderr, "update_bench: manifest server did not start: %s\n", line.c_str());
      std::exit(1);
    }
    // The request lines it prints later are not read; one request fits the pipe.
    out_ = from_child[0];
    port_ = std::stoi(line.substr(5));
  }
  ~ManifestServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  app::update::UpdateCheckSettings settings() const {
    app::update::UpdateCheckSettings settings;
    settings.manifest_url =
        "https://localhost:" + std::to_string(port_) + "/inkwarden/update.json";
    settings.ca_file = (root_ / "certs/dev-ca.pem").string();
    return settings;
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
  int out_ = -1;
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
