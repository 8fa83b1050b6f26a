// The signing server under load, against the server host program (tests/programs/server_host)
// with SoftHSM tokens behind a sandboxed worker:
// - slot-path RSA-2048 sign round trip over wss (median, p99) beside the worker client alone,
// - listing throughput with 1, 10 and 100 concurrent pages,
// - new TLS WebSocket connections per second,
// - peak memory growth while 60 pages each start a 2 MiB text,
// - peak memory growth while 150 pages wait for the window and each sends the most it may,
//   and what is left once they have gone,
// - resident memory of the server with 1,000 idle connections.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "sign_lib/common/text.hpp"
#include "sign_lib/server/tls_listener.hpp"
#include "sign_lib/worker_client/client.hpp"
#include "support/wss_client.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using test_support::WssClient;

double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}

void run_or_die(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "server_bench: failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// A field of /proc/<pid>/status in KiB.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

long rss_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }

// Sets the peak resident size (VmHWM) of `pid` back to its present size.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// Tokens, TLS files, a sandboxed worker and the server host, made once for the whole run.
class Setup {
 public:
  static Setup& get() {
    static Setup setup;
    return setup;
  }

  std::uint16_t port = 0;
  pid_t host_pid = -1;
  std::string slot_id, pin = "1234";
  fs::path ca;

  std::unique_ptr<WssClient> page(std::optional<std::string> origin = std::nullopt) {
    auto client =
        std::make_unique<WssClient>(port, ca, std::string(sign_lib::server::tls_host_name()),
                                    std::chrono::seconds(10), std::move(origin));
    client->read();  // greeting
    return client;
  }

  ~Setup() {
    if (host_pid > 0) {
      ::kill(host_pid, SIGKILL);
      ::waitpid(host_pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  Setup() {
    // Room for 1,000 client and 1,000 server sockets.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::signal(SIGPIPE, SIG_IGN);

    char pattern[] = "/tmp/inkwarden-server-bench.XXXXXX";
    root_ = ::mkdtemp(pattern);
    const fs::path source = SOURCE_DIR;
    run_or_die("bash " + (source / "tests/fixtures/softhsm_fixture.sh").string() + " " +
               (root_ / "hsm").string() + " >/dev/null");
    run_or_die("bash " + (source / "scripts/make-dev-cert.sh").string() + " " +
               (root_ / "certs").string() + " " + std::string(sign_lib::server::tls_host_name()));
    ca = root_ / "certs/dev-ca.pem";
    std::ifstream fixture(root_ / "hsm/fixture.json");
    const Json description = Json::parse(fixture);
    for (const auto& token : description["tokens"]) {
      if (token["label"] == "Imza RSA") slot_id = std::to_string(token["slot_id"].get<long>());
    }

    fs::create_directories(root_ / "sandbox/lib");
    fs::copy_file(INKWARDEN_EXE, root_ / "sandbox/inkwarden");
    fs::create_symlink("/usr/lib/softhsm/libsofthsm2.so", root_ / "sandbox/lib/libsofthsm2.so");
    fs::create_directories(root_ / "home");
    ::setenv("SOFTHSM2_CONF", (root_ / "hsm/softhsm2.conf").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    sign_lib::worker_client::WorkerClientSettings settings;
    settings.executable = root_ / "sandbox/inkwarden";
    sign_lib::worker_client::configure_worker_client(settings);

    start_host();
  }

  void start_host() {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::string exe = (fs::path(BINARY_DIR) / "tests/programs/server_host").string();
    std::string certs = (root_ / "certs").string();
    std::string log = (root_ / "host.log").string();
    std::string worker = (root_ / "sandbox/inkwarden").string();
    std::vector<char*> argv = {
        exe.data(),        (char*)"--certs", certs.data(),      (char*)"--port", (char*)"0",
        (char*)"--stderr", log.data(),       (char*)"--worker", worker.data(),   nullptr};
    if (posix_spawn(&host_pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "server_bench: cannot start %s\n", exe.c_str());
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    host_stdin_ = to_child[1];  // kept open: the host ends at end of input
    std::string line;
    char c;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    if (line.rfind("listening ", 0) != 0) {
      std::fprintf(stderr, "server_bench: server host did not start: %s\n", line.c_str());
      std::exit(1);
    }
    port = static_cast<std::uint16_t>(std::stoi(line.substr(10)));
  }

  fs::path root_;
  int host_stdin_ = -1;
};

std::vector<std::uint8_t> bench_hash() { return std::vector<std::uint8_t>(32, 0x42); }

void report_latency(benchmark::State& state, const std::vector<double>& samples_ms) {
  state.counters["median_ms"] = percentile(samples_ms, 0.5);
  state.counters["p99_ms"] = percentile(samples_ms, 0.99);
}

void BM_WorkerOnlySign(benchmark::State& state) {
  auto& setup = Setup::get();
  std::vector<double> samples;
  for (auto _ : state) {
    auto start = Clock::now();
    auto result =
        sign_lib::worker_client::sign_task_body({setup.slot_id, setup.pin, bench_hash(), {}, {}});
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!result.data) {
      std::string text = "worker signing failed:";
      for (const auto& error : result.errors) text += " " + error;
      state.SkipWithError(text.c_str());
      break;
    }
  }
  report_latency(state, samples);
}
BENCHMARK(BM_WorkerOnlySign)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WssSlotPathSign(benchmark::State& state) {
  auto& setup = Setup::get();
  auto page = setup.page();
  std::string request = Json{{"slot_id", setup.slot_id},
                             {"pin", setup.pin},
                             {"hash", sign_lib::text::hex_lower(bench_hash())}}
                            .dump();
  std::vector<double> samples;
  for (auto _ : state) {
    auto start = Clock::now();
    page->send_text(request);
    auto reply = page->read();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!reply || reply->find("\"signature\"") == std::string::npos) {
      state.SkipWithError(("signing over wss failed: " + reply.value_or("(no reply)")).c_str());
      break;
    }
  }
  report_latency(state, samples);
}
BENCHMARK(BM_WssSlotPathSign)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each benchmark thread is one page listing again and again.
void BM_ListingThroughput(benchmark::State& state) {
  auto page = Setup::get().page();
  for (auto _ : state) {
    page->send_text(R"({"get_certificates":true})");
    auto reply = page->read(std::chrono::seconds(600));
    if (!reply || reply->find("\"result\"") == std::string::npos) {
      state.SkipWithError("listing failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListingThroughput)
    ->Threads(1)
    ->Threads(10)
    ->Threads(100)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_NewTlsConnection(benchmark::State& state) {
  auto& setup = Setup::get();
  for (auto _ : state) {
    auto page = setup.page();  // TCP, TLS and WebSocket handshakes and the greeting
    page->close();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewTlsConnection)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// Over-long messages are refused at their frame's header, before the payload is read.
void BM_OverLongMessagesMemory(benchmark::State& state) {
  auto& setup = Setup::get();
  constexpr int kPages = 60;
  const std::string text(2 << 20, 'x');
  for (auto _ : state) {
    long peak_before = status_kib(setup.host_pid, "VmHWM:");
    std::vector<std::unique_ptr<WssClient>> pages;
    for (int i = 0; i < kPages; ++i) {
      pages.push_back(setup.page());
      try {
        pages.back()->send_text_start(text);
      } catch (const std::runtime_error&) {
        // closed before all of it was written
      }
    }
    for (auto& page : pages) page->read(std::chrono::seconds(10));
    state.counters["peak_growth_KiB"] =
        static_cast<double>(status_kib(setup.host_pid, "VmHWM:") - peak_before);
  }
}
BENCHMARK(BM_OverLongMessagesMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 150 pages, each with its own origin, ask for the window's PIN; then each sends eight 1 MiB
// texts (the most a waiting page could have kept) and starts a ninth. The peak growth of the
// server's resident size while they are there, and its growth 3 s after they have dropped.
void BM_WaitingPagesKeepingTheMost(benchmark::State& state) {
  auto& setup = Setup::get();
  constexpr int kPages = 150;
  constexpr int kMessages = 8;
  const std::string text(std::size_t{1} << 20, 'x');
  const std::string hash_only = Json{{"hash", sign_lib::text::hex_lower(bench_hash())}}.dump();
  for (auto _ : state) {
    ::usleep(500000);
    const long start = rss_kib(setup.host_pid);
    reset_peak(setup.host_pid);
    std::vector<std::unique_ptr<WssClient>> pages;
    int waiting = 0;
    for (int i = 0; i < kPages; ++i) {
      pages.push_back(setup.page("https://page-" + std::to_string(i) + ".example"));
      auto& page = *pages.back();
      page.send_text(hash_only);
      auto reply = page.read(std::chrono::seconds(10));
      if (reply && reply->find("UI") != std::string::npos) ++waiting;
      try {
        for (int m = 0; m < kMessages; ++m) page.send_text(text, std::chrono::seconds(5));
        page.send_text_start(text, std::chrono::seconds(2));
      } catch (const std::runtime_error&) {
        // refused: the server closed the connection
      }
    }
    ::usleep(1000000);
    const long peak = status_kib(setup.host_pid, "VmHWM:");
    for (auto& page : pages) page->drop();
    pages.clear();
    ::usleep(3000000);
    const long left = rss_kib(setup.host_pid);
    state.counters["waiting_pages"] = waiting;
    state.counters["peak_growth_MiB"] = static_cast<double>(peak - start) / 1024.0;
    state.counters["left_after_3s_MiB"] = static_cast<double>(left - start) / 1024.0;
  }
}
BENCHMARK(BM_WaitingPagesKeepingTheMost)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_IdleConnectionMemory(benchmark::State& state) {
  auto& setup = Setup::get();
  constexpr int kConnections = 1000;
  for (auto _ : state) {
    long before = rss_kib(setup.host_pid);
    std::vector<std::unique_ptr<WssClient>> pages;
    for (int i = 0; i < kConnections; ++i) pages.push_back(setup.page());
    ::usleep(500000);
    long after = rss_kib(setup.host_pid);
    state.counters["server_rss_before_KiB"] = static_cast<double>(before);
    state.counters["server_rss_1000_idle_KiB"] = static_cast<double>(after);
    state.counters["per_connection_KiB"] = static_cast<double>(after - before) / kConnections;
  }
}
BENCHMARK(BM_IdleConnectionMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
