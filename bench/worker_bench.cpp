// Round-trip times of the worker child (spawned once, many request lines) and its peak memory.
//   worker_bench [--iterations N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// The parent's environment, copied into the worker child's environment with three entries
// replaced.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Linked into the sandbox's app/lib beside the copied executable.
const fs::path kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";

// Returns the raw status from std::system; callers treat anything but 0 as failure.
int run_shell(const std::string& command) { return std::system(command.c_str()); }

// Single quotes keep spaces in the path intact when the shell splits the command.
std::string quote(const fs::path& path) { return "'" + path.string() + "'"; }

// A folder holding a copy of the executable with lib/ beside it; removed at the end.
struct Sandbox {
  fs::path root;
  Sandbox() {
    // mkdtemp replaces the XXXXXX in place, so the pattern string becomes the created folder's
    // path.
    std::string pattern = (fs::temp_directory_path() / "worker_bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    fs::create_directories(root / "app" / "lib");
    fs::create_directories(root / "home");
    // INKWARDEN_EXE is a build-time path; the copy lives in app/ next to app/lib/libsofthsm2.so.
    fs::copy_file(INKWARDEN_EXE, root / "app" / "inkwarden");
    fs::create_symlink(kSoftHsmModule, root / "app" / "lib" / "libsofthsm2.so");
  }
  // The error_code overload keeps the destructor from throwing if removal fails.
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// The worker child with both pipes; killed and reaped at the end.
class Worker {
 public:
  Worker(const Sandbox& sandbox, const fs::path& softhsm_conf) {
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions give the child
    // fresh descriptors 0 and 1, which do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env_text;
    // Every inherited entry is copied except SOFTHSM2_CONF, HOME and TMPDIR, which are appended
    // afterwards with the sandbox values so each appears once.
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (entry.rfind("SOFTHSM2_CONF=", 0) == 0 || entry.rfind("HOME=", 0) == 0 ||
          entry.rfind("TMPDIR=", 0) == 0) {
        continue;
      }
      env_text.push_back(entry);
    }
    env_text.push_back("SOFTHSM2_CONF=" + softhsm_conf.string());
    env_text.push_back("HOME=" + (sandbox.root / "home").string());
    env_text.push_back("TMPDIR=" + (sandbox.root / "home").string());
    std::vector<char*> envp;
    // envp points into env_text's strings, which must stay alive until posix_spawn returns.
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string exe = (sandbox.root / "app" / "inkwarden").string();
    std::string flag = "--pkcs11-worker";
    char* argv[] = {exe.data(), flag.data(), nullptr};
    // The child runs the sandbox copy with the single argument --pkcs11-worker.
    int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("spawn failed");
    // The parent keeps only the write end of the child's input and the read end of its output.
    to_child_ = in[1];
    from_child_ = out[0];
  }
  // SIGKILL followed by waitpid ends the child and reaps it so no zombie is left.
  ~Worker() {
    if (to_child_ >= 0) ::close(to_child_);
    ::close(from_child_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // One request line, the next protocol line back.
  std::string exchange(const std::string& request) {
    std::string line = request + "\n";
    const char* data = line.data();
    std::size_t left = line.size();
    // write may take fewer bytes than asked, so the loop continues from where it stopped; a write
    // of zero or an error throws.
    while (left > 0) {
      ssize_t n = ::write(to_child_, data, left);
      if (n <= 0) throw std::runtime_error("worker input closed");
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    // Lines not starting with '{' (empty or other output) are skipped; the first line that starts
    // with '{' is the answer.
    for (;;) {
      auto response = next_line();
      if (!response.empty() && response.front() == '{') return response;
    }
  }

  // Peak resident memory in KiB.
  long peak_rss_kib() const {
    // VmHWM in /proc/<pid>/status is the peak resident set size in kB; -1 is returned when the key
    // is not found.
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "VmHWM:") {
        long value = 0;
        status >> value;
        return value;
      }
      // Drops the rest of the current line (up to 65536 characters) before the next key is read.
      status.ignore(1 << 16, '\n');
    }
    return -1;
  }

 private:
  // buffer_ keeps whatever follows the last newline between calls, so a line split across several
  // reads is joined before it is returned.
  std::string next_line() {
    for (;;) {
      auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[65536];
      ssize_t n = ::read(from_child_, chunk, sizeof chunk);
      // A read of 0 means the child closed its output; that ends the exchange with an error.
      if (n <= 0) throw std::runtime_error("worker output ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
};

struct Figures {
  double median_ms;
  double p99_ms;
};

Figures measure(Worker& worker, const std::string& request, int iterations,
                const std::string& expect) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(iterations));
  // One unmeasured exchange first, so start-up work in the child is not in the samples.
  worker.exchange(request);  // warm-up
  for (int i = 0; i < iterations; ++i) {
    auto start = Clock::now();
    auto response = worker.exchange(request);
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // The sample is stored before the check, but a response lacking the expected text aborts the
    // whole measurement.
    if (response.find(expect) == std::string::npos) {
      throw std::runtime_error("unexpected response: " + response);
    }
  }
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    // Nearest rank with rounding on the sorted samples, e.g. 100 samples: median index 0.5·99+0.5
    // = 50, p99 index 0.99·99+0.5 = 98.51 → 98.
    auto index = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[index];
  };
  return {at(0.5), at(0.99)};
}

void run_case(const char* name, const Sandbox& sandbox, const fs::path& conf, int iterations) {
  // Each case spawns its own worker against its own SoftHSM configuration; the ping runs ten times
  // as many iterations as the other operations.
  Worker worker(sandbox, conf);
  struct Op {
    const char* label;
    const char* request;
    const char* expect;
    int iterations;
  } ops[] = {{"ping", R"({"op":"ping"})", R"("result":"pong")", iterations * 10},
             {"scan_tokens", R"({"op":"scan_tokens"})", R"("result":"tokens")", iterations},
             {"list_certificates", R"({"op":"list_certificates"})", R"("result":"certificates")",
              iterations}};
  for (const auto& op : ops) {
    auto figures = measure(worker, op.request, op.iterations, op.expect);
    std::printf("%-10s %-18s n=%-5d median %8.3f ms   p99 %8.3f ms\n", name, op.label,
                op.iterations, figures.median_ms, figures.p99_ms);
  }
  // Read after every operation has run, so the peak covers all of them.
  std::printf("%-10s peak resident memory (VmHWM) %ld KiB\n", name, worker.peak_rss_kib());
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = 100;
  // Requiring i + 1 < argc ignores a trailing --iterations with no value; a non-numeric value
  // becomes 0 and is raised to 1.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--iterations") iterations = std::max(1, std::atoi(argv[i + 1]));
  }
  try {
    Sandbox sandbox;
    // SOURCE_DIR is a build-time path to the source tree.
    const fs::path fixture = fs::path(SOURCE_DIR) / "tests" / "fixtures" / "softhsm_fixture.sh";
    const auto three = sandbox.root / "three";
    const auto one = sandbox.root / "one";
    // One fixture is made with three tokens; the other with default options, and then its token
    // labelled 'Imza EC' is deleted; any failing step ends the program with status 1.
    if (run_shell(quote(fixture) + " " + quote(three) + " --tokens 3 >/dev/null") != 0 ||
        run_shell(quote(fixture) + " " + quote(one) + " >/dev/null") != 0 ||
        run_shell("SOFTHSM2_CONF=" + quote(one / "softhsm2.conf") +
                  " softhsm2-util --delete-token --token 'Imza EC' >/dev/null") != 0) {
      std::fprintf(stderr, "worker_bench: the SoftHSM fixture could not be made\n");
      return 1;
    }
    // Both cases share one sandbox but use different SoftHSM configurations.
    run_case("1 token", sandbox, one / "softhsm2.conf", iterations);
    run_case("3 tokens", sandbox, three / "softhsm2.conf", iterations);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "worker_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
