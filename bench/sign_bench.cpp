// Time of one `sign` request through the built worker child (SoftHSM, driver scan included),
// beside two floors: a whole `pkcs11-tool --sign` process doing the same login and signature,
// and an in-process loop signing with the module initialised and logged in.
//   sign_bench [--iterations N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "sign_lib/common/secret_text.hpp"
#include "sign_lib/common/text.hpp"
#include "sign_lib/pkcs11/binding.hpp"
#include "sign_lib/protocol/protocol.hpp"
#include "sign_lib/sign/signers.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using namespace sign_lib;

// The worker's lib/ symlink, pkcs11-tool's --module and the in-process binding all use this path,
// so all three measurements load the same module.
const fs::path kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";

struct Token {
  std::string slot_id;
  std::string pin;
  std::string cert_pem;
};

// Temporary folder with the SoftHSM tokens and a copy of the executable with lib/ beside it.
struct Setup {
  fs::path root;
  Token rsa, ec;

  Setup() {
    std::string pattern = (fs::temp_directory_path() / "sign_bench.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in pattern's own buffer, so root is read back from pattern after
    // the call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    const std::string script = std::string(SOURCE_DIR) + "/tests/fixtures/softhsm_fixture.sh";
    // The script and folder are single-quoted so that spaces in the paths survive the shell, and
    // the fixture's output is discarded.
    if (std::system(("'" + script + "' '" + (root / "fx").string() + "' >/dev/null").c_str()) !=
        0) {
      throw std::runtime_error("softhsm_fixture.sh failed");
    }
    std::ifstream in(root / "fx" / "fixture.json");
    const Json fixture = Json::parse(in);
    // A token whose key_type is not "RSA" is stored as ec. A later token of the same type
    // overwrites an earlier one.
    for (const auto& token : fixture["tokens"]) {
      std::ifstream pem(token["cert_pem"].get<std::string>());
      Token t{std::to_string(token["slot_id"].get<unsigned long>()), token["pin"],
              std::string(std::istreambuf_iterator<char>(pem), {})};
      (token["key_type"] == "RSA" ? rsa : ec) = t;
    }
    fs::create_directories(root / "app" / "lib");
    fs::create_directories(root / "home");
    fs::copy_file(INKWARDEN_EXE, root / "app" / "inkwarden");
    fs::create_symlink(kSoftHsmModule, root / "app" / "lib" / "libsofthsm2.so");
    ::setenv("SOFTHSM2_CONF", conf().c_str(), 1);
  }
  ~Setup() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path conf() const { return root / "fx" / "softhsm2.conf"; }
};

// The pointers point into the strings of args, so args must outlive the result and stay unchanged.
// The trailing nullptr ends the list that posix_spawn expects.
std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& arg : args) out.push_back(arg.data());
  out.push_back(nullptr);
  return out;
}

// The worker child with both pipes; standard input closed and the child reaped at the end.
class Worker {
 public:
  explicit Worker(const Setup& setup) {
    int in[2], out[2];
    // The pipes are close-on-exec so that the child does not inherit the parent's ends. dup2 onto
    // descriptors 0 and 1 gives the child copies without that flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_text;
    // The environment is copied except for HOME, which is replaced by the temporary home below.
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "HOME=", 5) != 0) env_text.emplace_back(*e);
    }
    env_text.push_back("HOME=" + (setup.root / "home").string());
    std::vector<std::string> args = {(setup.root / "app" / "inkwarden").string(),
                                     "--pkcs11-worker"};
    auto argv = c_args(args);
    auto envp = c_args(env_text);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("cannot start the worker");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  // Closing to_child_ gives the worker end of input before waitpid blocks on it. Waiting first
  // could hang while the worker still waits for input.
  ~Worker() {
    ::close(to_child_);
    ::close(from_child_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // One newline-terminated line is written, looping over partial writes. Answers are read in 64
  // KiB chunks until buffer_ holds a newline. Bytes after that newline stay in buffer_ for the
  // next call. A read of 0 means the worker closed its output.
  std::string exchange(const std::string& line) {
    std::string text = line + "\n";
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = ::write(to_child_, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("write to the worker failed");
      done += static_cast<std::size_t>(n);
    }
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string answer = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return answer;
      }
      char chunk[65536];
      ssize_t n = ::read(from_child_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("the worker ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
};

// posix_spawnp searches PATH for args[0]. Both of the child's output streams go to /dev/null. The
// result is the exit status, or -1 when the child did not exit normally, for example when a signal
// killed it.
int run_process(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto argv = c_args(args);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Stats {
  double median_ms = 0, p99_ms = 0;
};

// One untimed warm-up call runs first. at(q) takes the sorted sample at floor(q × n), clamped to
// the last sample. With 200 samples, the median is sample 100 and p99 is sample 198. An exception
// from body leaves measure and reaches main.
template <class Body>
Stats measure(int iterations, Body body) {
  body();  // warm-up
  std::vector<double> samples;
  for (int i = 0; i < iterations; ++i) {
    auto start = Clock::now();
    body();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  return {at(0.5), at(0.99)};
}

Bytes hash_bytes() {
  Bytes hash(32);
  // The bytes are 1, 8, 15, … and are fixed, so the worker, pkcs11-tool and in-process paths all
  // sign the same hash.
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return hash;
}

std::string sign_line(const Token& token, bool with_certificate) {
  protocol::request::Sign request{token.slot_id, token.pin, text::hex_lower(hash_bytes()),
                                  std::nullopt, std::nullopt};
  // On the slot path, certificate and uuid stay nullopt, and the request names only the slot.
  if (with_certificate) {
    request.certificate = token.cert_pem;
    request.uuid = "bench";
  }
  return std::string(protocol::write_request(request).value().view());
}

// The tool's own input: DigestInfo || hash for RSA-PKCS, the raw hash for ECDSA.
fs::path tool_input(const Setup& setup, bool rsa) {
  Bytes data;
  // For RSA-PKCS the DigestInfo prefix goes before the hash. ECDSA takes the 32 hash bytes alone.
  if (rsa)
    data.assign(std::begin(sign::kSha256DigestInfoPrefix), std::end(sign::kSha256DigestInfoPrefix));
  const Bytes hash = hash_bytes();
  data.insert(data.end(), hash.begin(), hash.end());
  const fs::path file = setup.root / (rsa ? "rsa.in" : "ec.in");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return file;
}

Stats pkcs11_tool(const Setup& setup, const Token& token, bool rsa, int iterations) {
  const fs::path input = tool_input(setup, rsa);
  const fs::path output = setup.root / "tool.sig";
  // Every round is a whole process that initialises the module, opens a session, logs in and
  // signs. --id 01 names the same key that in_process finds with CKA_ID 1.
  std::vector<std::string> args = {"pkcs11-tool",
                                   "--module",
                                   kSoftHsmModule.string(),
                                   "--slot",
                                   token.slot_id,
                                   "--login",
                                   "--pin",
                                   token.pin,
                                   "--sign",
                                   "--mechanism",
                                   rsa ? "RSA-PKCS" : "ECDSA",
                                   "--id",
                                   "01",
                                   "--input-file",
                                   input.string(),
                                   "--output-file",
                                   output.string()};
  return measure(iterations, [&] {
    if (run_process(args) != 0) throw std::runtime_error("pkcs11-tool --sign failed");
  });
}

// Module initialised once, one logged-in session, then only C_SignInit + C_Sign per round.
Stats in_process(const Token& token, bool rsa, int iterations) {
  auto library = pkcs11::Library::open(kSoftHsmModule);
  auto initialize = library.value()->symbol<CK_C_Initialize>("C_Initialize").value();
  auto finalize = library.value()->symbol<CK_C_Finalize>("C_Finalize").value();
  // in_process runs once per case in this one process and never finalizes. The module may
  // therefore still be initialised from the previous case, so it is finalized first, ignoring the
  // result, before a fresh C_Initialize.
  finalize(nullptr);
  if (initialize(nullptr) != CKR_OK) throw std::runtime_error("C_Initialize failed");
  auto context = pkcs11::Context::bind(kSoftHsmModule).value();
  auto session =
      context->open_session(std::stoul(token.slot_id), CKF_RW_SESSION | CKF_SERIAL_SESSION);
  sign_lib::SecretText pin(token.pin);
  if (!session->login(CKU_USER, pin)) throw std::runtime_error("login failed");
  CK_OBJECT_CLASS key_class = CKO_PRIVATE_KEY;
  CK_BYTE id = 1;
  // The search asks for private keys with CKA_ID 1, and the first match is used.
  CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &key_class, sizeof key_class}, {CKA_ID, &id, 1}};
  auto keys = session->find_objects(pattern);
  if (!keys || keys->empty()) throw std::runtime_error("no key");
  sign::SigningKey key{keys->front(), rsa ? CKK_RSA : CKK_EC};
  Bytes data;
  if (rsa)
    data.assign(std::begin(sign::kSha256DigestInfoPrefix), std::end(sign::kSha256DigestInfoPrefix));
  const Bytes hash = hash_bytes();
  data.insert(data.end(), hash.begin(), hash.end());
  // Only C_SignInit and C_Sign are timed. Initialisation, login and the key search stay outside
  // measure.
  auto stats = measure(iterations, [&] {
    if (!session->sign(rsa ? CKM_RSA_PKCS : CKM_ECDSA, key.handle, data)) {
      throw std::runtime_error("C_Sign failed");
    }
  });
  (void)session->logout();
  return stats;
}

Stats through_worker(Worker& worker, const std::string& line, int iterations) {
  return measure(iterations, [&] {
    const std::string answer = worker.exchange(line);
    // Success means the answer contains an empty errors array. Any other answer stops the run and
    // carries the whole line in the message.
    if (answer.find("\"errors\":[]") == std::string::npos) {
      throw std::runtime_error("sign request failed: " + answer);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = 200;
  // i + 1 < argc ignores a trailing --iterations that has no value. A value that is non-numeric or
  // below 1 becomes 1.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--iterations") iterations = std::max(1, std::atoi(argv[i + 1]));
  }
  try {
    Setup setup;
    struct Case {
      const char* name;
      const Token& token;
      bool rsa;
      bool with_certificate;
    };
    const Case cases[] = {
        {"RSA-2048 slot path", setup.rsa, true, false},
        {"P-256 slot path", setup.ec, false, false},
        {"RSA-2048 certificate path", setup.rsa, true, true},
    };
    std::printf("%-26s %21s %21s %21s %9s %9s\n", "sign request (ms)", "worker med / p99",
                "pkcs11-tool med / p99", "in-process med / p99", "w/tool", "w/inproc");
    // One worker serves every case, so its start-up falls outside all timings, and each case's
    // warm-up call runs on the same child.
    Worker worker(setup);
    for (const auto& c : cases) {
      const Stats w = through_worker(worker, sign_line(c.token, c.with_certificate), iterations);
      // Each pkcs11-tool round is a whole process, so it gets a quarter of the rounds, with at
      // least 20. For example, 200 gives 50.
      const Stats tool = pkcs11_tool(setup, c.token, c.rsa, std::max(20, iterations / 4));
      const Stats local = in_process(c.token, c.rsa, iterations);
      // The last two columns divide the worker's median by each floor's median: 3.0 ms against 1.5
      // ms prints 2.00.
      std::printf("%-26s %10.3f / %8.3f %10.3f / %8.3f %10.3f / %8.3f %9.2f %9.2f\n", c.name,
                  w.median_ms, w.p99_ms, tool.median_ms, tool.p99_ms, local.median_ms, local.p99_ms,
                  w.median_ms / tool.median_ms, w.median_ms / local.median_ms);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sign_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
