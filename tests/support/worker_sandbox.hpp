#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

// A throw-away installation of the program: a temporary folder holding a copy of the built
// executable and a `lib/` folder for drivers beside it, with HOME and TMPDIR inside the folder.
//
//   WorkerSandbox box;
//   box.add_driver(SoftHsmFixture::kModule, "softhsm.so");
//   box.set_env("SOFTHSM2_CONF", fixture.conf_path());
//   auto run = box.run_worker({R"({"type":"ping"})"});
//   EXPECT_EQ(run.exit_code, 0);  // run.lines: the response lines
namespace test_support {

struct WorkerRun {
  std::vector<std::string> lines;  // standard output, one entry per line
  int exit_code = -1;              // -1 when the child did not exit normally
  ProcessResult process;           // everything else (stderr, signal, timed_out)
};

class WorkerSandbox {
 public:
  static constexpr const char* kLogDisplayName = "Zvr eTrellis Zuvo Vozod";
  static constexpr const char* kApplicationId = "zvr-etrellis-imza-araci";

  // Copies test_env::inkwarden_exe(), or the given build of the program, into a fresh folder.
  // Throws std::runtime_error on failure.
  WorkerSandbox();
  explicit WorkerSandbox(const std::filesystem::path& executable);
  ~WorkerSandbox();
  WorkerSandbox(const WorkerSandbox&) = delete;
  WorkerSandbox& operator=(const WorkerSandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path exe_path() const { return root_ / "inkwarden"; }
  std::filesystem::path lib_dir() const { return root_ / "lib"; }
  std::filesystem::path home_dir() const { return root_ / "home"; }
  std::filesystem::path tmp_dir() const { return root_ / "tmp"; }
  // The first choice of log folder: HOME/Library/Logs/<display name>.
  std::filesystem::path log_dir() const;
  std::filesystem::path log_path() const { return log_dir() / "app_trace.log"; }

  // Puts a driver into lib/ under `name` (default: the source's file name), copied or as a
  // symbolic link. Returns the path inside lib/.
  std::filesystem::path add_driver(const std::filesystem::path& source, std::string name = {},
                                   bool symlink = false);
  // Removes lib/ (for the "no lib folder" cases); add_driver makes it again.
  void remove_lib_dir();

  // Environment of the started processes: the test process's own, with HOME and TMPDIR set
  // inside the sandbox and SOFTHSM2_CONF, FAKE_PKCS11_CONFIG, FAKE_PKCS11_CONFIG_DIR,
  // FAKE_PCSC_RESULT, PCSCLITE_CSOCK_NAME unset, then these changes on top.
  void set_env(const std::string& name, const std::filesystem::path& value);
  void set_env(const std::string& name, const std::string& value);
  void set_env(const std::string& name, const char* value) { set_env(name, std::string(value)); }
  void unset_env(const std::string& name);
  void set_softhsm_conf(const std::filesystem::path& conf) { set_env("SOFTHSM2_CONF", conf); }
  void set_fake_config(const std::filesystem::path& file) { set_env("FAKE_PKCS11_CONFIG", file); }
  void set_fake_config_dir(const std::filesystem::path& dir) {
    set_env("FAKE_PKCS11_CONFIG_DIR", dir);
  }
  // Prepends `dir` to LD_LIBRARY_PATH (e.g. test_env::fakes_dir() / "pcsc").
  void prepend_ld_library_path(const std::filesystem::path& dir);
  // "/nonexistent" makes the real PC/SC library report that the service is absent.
  void set_pcsclite_csock_name(const std::string& name) { set_env("PCSCLITE_CSOCK_NAME", name); }
  EnvOverlay environment() const;

  // Starts `<sandbox>/inkwarden --pkcs11-worker`, writes each line (adding "\n" unless it
  // ends with one), closes standard input unless told not to, and collects the output until the
  // child ends. Past `timeout` the child is killed and the test fails (ADD_FAILURE).
  WorkerRun run_worker(std::vector<std::string> lines, bool close_stdin = true,
                       std::chrono::milliseconds timeout = 30s);
  // Runs the sandbox's executable with other arguments.
  ProcessResult run(std::vector<std::string> args, std::string stdin_text = {},
                    std::chrono::milliseconds timeout = 30s);
  // Starts the sandbox's executable and hands the running child over (for conversations).
  std::unique_ptr<ChildProcess> start(std::vector<std::string> args,
                                      bool capture_stderr = true) const;

  // Text of app_trace.log in the log folder the program chose ("" when there is none).
  std::string app_trace_log() const;
  // Lines of app_trace.log.
  std::vector<std::string> app_trace_lines() const { return split_lines(app_trace_log()); }

 private:
  std::filesystem::path root_;
  EnvOverlay env_;
};

}  // namespace test_support

using test_support::WorkerRun;
using test_support::WorkerSandbox;
