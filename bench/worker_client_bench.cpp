// Round trip of a ping through the worker client (pipes and JSON to the real worker child), and
// the time from a killed child to the next successful answer.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "sign_lib/worker_client/client.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace sign_lib::protocol;
using namespace sign_lib::worker_client;

struct Figures {
  std::vector<double> ping_us;
  std::vector<double> recovery_ms;
};
// Filled by the benchmarks across all their iterations and printed by main after the runs.
Figures figures;

// Takes a copy so sorting leaves the caller's samples in order; an empty list gives 0 and the
// index is clamped to the last sample.
double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}

bool ping() {
  // Goes through the worker client set up by configure_worker_client in main.
  auto result = worker_request(request::Ping{});
  return result.ok() && std::holds_alternative<response::Pong>(result.value());
}

// Scans /proc for the first non-zombie process whose parent is this process; -1 if none.
pid_t worker_child() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the name's closing ")" come the state letter and then the parent pid.
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    // Zombies are skipped, so a killed child that has not been reaped yet is not found again.
    if (parent == ::getpid() && state != 'Z') return std::stoi(name);
  }
  return -1;
}

void BM_PingRoundTrip(benchmark::State& state) {
  // The first ping also gets the child running before any timing.
  if (!ping()) state.SkipWithError("the worker does not answer ping");
  for (auto _ : state) {
    auto start = Clock::now();
    bool ok = ping();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // SkipWithError does not leave the loop, so the failed round trip is still recorded.
    if (!ok) state.SkipWithError("ping failed");
    state.SetIterationTime(seconds);
    figures.ping_us.push_back(seconds * 1e6);
  }
}
BENCHMARK(BM_PingRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_KilledChildToNextAnswer(benchmark::State& state) {
  // The retry's warning goes to standard error; keep it out of the figures' output.
  int saved = ::dup(2);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, 2);
  ::close(null);
  for (auto _ : state) {
    // Untimed: makes sure a child is answering and finds its pid.
    state.PauseTiming();
    bool alive = ping();
    pid_t child = worker_child();
    state.ResumeTiming();
    if (!alive || child < 0) {
      state.SkipWithError("no worker child");
      break;
    }
    auto start = Clock::now();
    ::kill(child, SIGKILL);
    // This ping must succeed through the client's retry; the time runs from the kill to the
    // answer.
    bool ok = ping();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) state.SkipWithError("no answer after the kill");
    state.SetIterationTime(seconds);
    figures.recovery_ms.push_back(seconds * 1e3);
  }
  ::dup2(saved, 2);
  ::close(saved);
}
BENCHMARK(BM_KilledChildToNextAnswer)
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// SIGPIPE is ignored so a write to a killed child's pipe fails with an error instead of ending the
// process.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // The worker writes its log under HOME; keep it in a throw-away folder.
  std::string pattern = (fs::temp_directory_path() / "worker_client_bench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  fs::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TMPDIR", home.c_str(), 1);
  // Points the worker client at the build's executable before any benchmark pings.
  WorkerClientSettings settings;
  settings.executable = INKWARDEN_EXE;
  configure_worker_client(settings);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Puts the worker client back to default settings once the runs are over.
  configure_worker_client(WorkerClientSettings{});

  std::printf("ping round trip: median %.1f us, p99 %.1f us (%zu samples)\n",
              percentile(figures.ping_us, 0.5), percentile(figures.ping_us, 0.99),
              figures.ping_us.size());
  std::printf("killed child to next answer: median %.2f ms, p99 %.2f ms (%zu samples)\n",
              percentile(figures.recovery_ms, 0.5), percentile(figures.recovery_ms, 0.99),
              figures.recovery_ms.size());
  std::error_code ignored;
  // Deletes the throw-away HOME, ignoring errors.
  fs::remove_all(home, ignored);
  return 0;
}
