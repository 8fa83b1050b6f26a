/*
 * Gives each test a throw-away folder holding a copy of the executable, with lib, home and tmp
 * folders. The chosen environment overlay combines fixed defaults with the test's own changes from
 * set_env, unset_env and prepend_ld_library_path. run_worker, run and start all launch the copied
 * executable with that overlay. The destructor deletes the folder, restoring owner permissions if
 * the first removal fails.
 */
#include "support/worker_sandbox.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/test_env.hpp"

namespace test_support {

namespace fs = std::filesystem;

WorkerSandbox::WorkerSandbox() : WorkerSandbox(test_env::inkwarden_exe()) {}

WorkerSandbox::WorkerSandbox(const fs::path& executable)
    : root_(make_temp_dir("inkwarden-sandbox")) {
  fs::copy_file(executable, exe_path());
  // Owner read, write and execute are added so the copy can run even when the source lacked those
  // bits.
  fs::permissions(exe_path(), fs::perms::owner_all, fs::perm_options::add);
  fs::create_directories(lib_dir());
  fs::create_directories(home_dir());
  fs::create_directories(tmp_dir());
}

WorkerSandbox::~WorkerSandbox() {
  // The error_code overloads keep the destructor from throwing; a failed second removal is
  // ignored.
  std::error_code error;
  fs::remove_all(root_, error);
  if (error) {
    // A test may have taken permissions away; give them back and try again.
    for (auto it = fs::recursive_directory_iterator(root_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(root_, error);
  }
}

fs::path WorkerSandbox::log_dir() const {
  return home_dir() / "Library" / "Logs" / kLogDisplayName;
}

fs::path WorkerSandbox::add_driver(const fs::path& source, std::string name, bool symlink) {
  // With no name given, the source's file name is used: "/usr/lib/softhsm/libsofthsm2.so" becomes
  // "libsofthsm2.so".
  if (name.empty()) name = source.filename().string();
  // Made again here because remove_lib_dir may have deleted it.
  fs::create_directories(lib_dir());
  auto target = lib_dir() / name;
  // The link points at an absolute path so it resolves from lib/; a copy overwrites a driver of
  // the same name.
  if (symlink)
    fs::create_symlink(fs::absolute(source), target);
  else
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  return target;
}

void WorkerSandbox::remove_lib_dir() { fs::remove_all(lib_dir()); }

void WorkerSandbox::set_env(const std::string& name, const fs::path& value) {
  env_[name] = value.string();
}
void WorkerSandbox::set_env(const std::string& name, const std::string& value) {
  env_[name] = value;
}
// Stores nullopt rather than erasing, so the variable is removed from the child's environment even
// when it is one of the defaults.
void WorkerSandbox::unset_env(const std::string& name) { env_[name] = std::nullopt; }

void WorkerSandbox::prepend_ld_library_path(const fs::path& dir) {
  std::string current;
  // An entry set earlier wins over the inherited value, and an unset entry counts as empty; with
  // "/a" inherited, prepending "/b" and then "/c" gives "/c:/b:/a".
  if (auto it = env_.find("LD_LIBRARY_PATH"); it != env_.end()) {
    if (it->second) current = *it->second;
  } else if (const char* inherited = std::getenv("LD_LIBRARY_PATH")) {
    current = inherited;
  }
  env_["LD_LIBRARY_PATH"] = current.empty() ? dir.string() : dir.string() + ":" + current;
}

EnvOverlay WorkerSandbox::environment() const {
  // The nullopt entries remove these variables from the child, so SoftHSM, fake driver and PC/SC
  // settings from the test process do not reach it.
  EnvOverlay env = {
      {"HOME", home_dir().string()},
      {"TMPDIR", tmp_dir().string()},
      {"SOFTHSM2_CONF", std::nullopt},
      {"FAKE_PKCS11_CONFIG", std::nullopt},
      {"FAKE_PKCS11_CONFIG_DIR", std::nullopt},
      {"FAKE_PCSC_RESULT", std::nullopt},
      {"PCSCLITE_CSOCK_NAME", std::nullopt},
  };
  // The test's own settings replace the defaults entry by entry.
  for (const auto& [name, value] : env_) env[name] = value;
  return env;
}

WorkerRun WorkerSandbox::run_worker(std::vector<std::string> lines, bool close_stdin,
                                    std::chrono::milliseconds timeout) {
  RunOptions options;
  options.spawn.env = environment();
  for (auto& line : lines) {
    options.stdin_text += line;
    // An empty line becomes a single "\n".
    if (line.empty() || line.back() != '\n') options.stdin_text += '\n';
  }
  options.close_stdin = close_stdin;
  options.timeout = timeout;
  WorkerRun run;
  run.process = run_process({exe_path().string(), "--pkcs11-worker"}, options);
  run.lines = run.process.out_lines();
  // -1 whenever the child did not exit normally, for example after a kill.
  run.exit_code = run.process.exited ? run.process.exit_code : -1;
  // A timeout is recorded as a test failure, but the collected run is still returned.
  if (run.process.timed_out)
    ADD_FAILURE() << "worker did not end within " << timeout.count() << " ms and was killed";
  return run;
}

ProcessResult WorkerSandbox::run(std::vector<std::string> args, std::string stdin_text,
                                 std::chrono::milliseconds timeout) {
  // The sandbox copy becomes argv[0], ahead of the caller's arguments.
  args.insert(args.begin(), exe_path().string());
  RunOptions options;
  options.spawn.env = environment();
  options.stdin_text = std::move(stdin_text);
  options.timeout = timeout;
  return run_process(args, options);
}

std::unique_ptr<ChildProcess> WorkerSandbox::start(std::vector<std::string> args,
                                                   bool capture_stderr) const {
  args.insert(args.begin(), exe_path().string());
  SpawnOptions options;
  options.env = environment();
  options.capture_stderr = capture_stderr;
  return std::make_unique<ChildProcess>(args, options);
}

std::string WorkerSandbox::app_trace_log() const {
  // The program's choices in order: Library/Logs, Library/Application Support, TMPDIR.
  const fs::path candidates[] = {
      log_path(),
      home_dir() / "Library" / "Application Support" / kLogDisplayName / "logs" / "app_trace.log",
      tmp_dir() / (std::string(kApplicationId) + "-logs") / "app_trace.log",
  };
  // The first existing candidate wins; an error while checking counts as absent, and no log gives
  // "".
  for (const auto& path : candidates) {
    std::error_code error;
    if (fs::exists(path, error)) return read_file_text(path);
  }
  return {};
}

}  // namespace test_support
