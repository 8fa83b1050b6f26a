// crash_log.txt: start lines per desktop start, crash blocks of real crashing processes, and
// the UTC time text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "app/base/crash_log.hpp"
#include "app/base/crash_text.hpp"
#include "support/desktop_session.hpp"
#include "support/process.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Temporary home and tmp directories for the child, created in the constructor. read() returns an
// empty string for a log file that does not exist.
struct Sandbox {
  TempDir root{"inkwarden-crash"};
  Sandbox() {
    fs::create_directories(home());
    fs::create_directories(tmp());
  }
  fs::path home() const { return root.path() / "home"; }
  fs::path tmp() const { return root.path() / "tmp"; }
  fs::path log_dir() const { return home() / "Library" / "Logs" / "Zvr eTrellis Zuvo Vozod"; }
  std::string read(const char* name) const {
    return fs::exists(log_dir() / name) ? test_support::read_file_text(log_dir() / name)
                                        : std::string();
  }
  std::string crash_log() const { return read("crash_log.txt"); }
  std::string trace() const { return read("app_trace.log"); }
  EnvOverlay env() const { return {{"HOME", home().string()}, {"TMPDIR", tmp().string()}}; }
};

// Puts a backslash before each regex special character; "$&" in the replacement stands for the
// whole match. For example, "a.b(c)" becomes "a\.b\(c\)".
std::string regex_escape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// UTC time to the second, in the form YYYY-MM-DD hh:mm:ss UTC.
const std::string kTime = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)";
// One whole start line including its newline, so two copies joined together match exactly two
// starts.
const std::string kStartLine =
    R"(\[OK\] \[)" + kTime + R"(\] Panic yakalayıcı devrede\. Uygulama sorunsuz başlatıldı\.\n)";

// The whole block, byte for byte, with the time and the backtrace lines as patterns.
std::string block_pattern(const std::string& executable, const std::string& thread,
                          const std::string& location, const std::string& payload) {
  // The block starts with a newline and a rule of 64 '='. It has fixed-width labels, the version
  // and platform as literal text, and executable, thread, location and payload escaped as
  // literals. Then come one or more numbered backtrace lines, indented by up to three spaces, and
  // the closing rule with a newline.
  std::string rule(64, '=');
  return "\n" + rule + "\nZAMAN     : " + kTime +
         "\nSÜRÜM     : 0\\.6\\.4 \\(Zvr-eTrellis-Rure-Zudad\\)\nPLATFORM  : linux x86_64"
         "\nÇALIŞTIRAN: " +
         regex_escape(executable) + "\nTHREAD    : " + regex_escape(thread) +
         "\nKONUM     : " + regex_escape(location) + "\nPANIC     : " + regex_escape(payload) +
         "\nBACKTRACE :\n( {0,3}\\d+: [^\n]+\n)+" + rule + "\n";
}

// Counts matches that may overlap, because each search resumes one byte after the last hit. For
// example, "aa" occurs twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// mode selects how crash_host fails, and signal is the signal expected to end it.
struct CrashCase {
  std::string name;
  std::string mode;
  int signal;
  std::string thread;
  std::string location;  // "" when the host prints it (explicit fatal call)
  std::string payload;
  std::string stderr_note;  // what the previous handler wrote ("" for none)
  friend void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }
};

class CrashBlocks : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashBlocks, ChildWritesEventAndBlockThenDies) {
  const CrashCase& c = GetParam();
  Sandbox box;
  fs::path host = test_env::programs_dir() / "crash_host";
  auto result = run_process({host.string(), c.mode}, box.env());
  // The host must be killed by a signal. A normal exit would mean the handler swallowed the crash.
  ASSERT_FALSE(result.exited) << result.describe();
  EXPECT_EQ(result.term_signal, c.signal) << result.describe();

  std::string location = c.location;
  // The host prints "LOCATION <place>" first. substr(9, ...) skips the 9 characters of "LOCATION "
  // and stops at the newline.
  if (location.empty()) {
    ASSERT_THAT(result.out, ::testing::StartsWith("LOCATION "));
    location = result.out.substr(9, result.out.find('\n') - 9);
  }
  std::string crash_log = box.crash_log();
  // The block records the resolved executable path, so the expected text uses fs::canonical of the
  // host.
  EXPECT_TRUE(std::regex_match(crash_log, std::regex(block_pattern(fs::canonical(host).string(),
                                                                   c.thread, location, c.payload))))
      << crash_log;
  EXPECT_EQ(count_of(crash_log, "ZAMAN     : "), 1) << "one block per crash";

  std::string trace = box.trace();
  std::string event = " inkwarden_ui: ";
  // The trace event carries the same thread, location and payload as the block, followed by the
  // backtrace.
  std::string message = "PANIC yakalandı (uncaught): süreç sonlanıyor. thread=" + c.thread +
                        " location=" + location + " payload=" + c.payload + " backtrace=";
  EXPECT_THAT(trace, HasSubstr(message));
  // The event is logged at ERROR level under the inkwarden_ui target, in a line whose time ends in
  // Z.
  EXPECT_TRUE(
      std::regex_search(trace, std::regex(R"(\dZ ERROR [^ ]+ ThreadId\(\d+\) inkwarden_ui: )")))
      << trace;
  // Text written by the handler that was installed before; it shows up in the trace, so that
  // handler still runs after this one.
  if (!c.stderr_note.empty()) {
    EXPECT_THAT(trace, HasSubstr(c.stderr_note));
  }
}

// An explicit fatal call on a named thread takes its location from the host. An exception on an
// unnamed thread gives "<isimsiz>" and an unknown location. Throwing an int gives a payload that
// cannot be turned into text. A segmentation fault gets a SIGSEGV pseudo-location and keeps
// SIGSEGV as the signal; the others end with SIGABRT.
INSTANTIATE_TEST_SUITE_P(
    CrashLog, CrashBlocks,
    ::testing::Values(CrashCase{"FatalOnNamedThread", "fatal-named", SIGABRT, "wss-server", "",
                                "Marka ikonu okunamadı", ""},
                      CrashCase{
                          "ExceptionOnUnnamedThread", "exception-unnamed", SIGABRT, "<isimsiz>",
                          "<bilinmiyor>:0:0", "beklenmeyen hata: 42",
                          "terminate called after throwing an instance of 'std::runtime_error'"},
                      CrashCase{"UnknownPayload", "throw-int", SIGABRT, "main", "<bilinmiyor>:0:0",
                                "<metne çevrilemeyen panic payload>", ""},
                      CrashCase{"SegmentationFault", "segv", SIGSEGV, "main",
                                "<sinyal SIGSEGV>:0:0", "<metne çevrilemeyen panic payload>", ""}),
    [](const auto& info) { return info.param.name; });

// With no log directory the crash event still reaches standard error, even though no block can be
// written.
TEST(CrashLog, WithoutLogDirectoryEventGoesToStandardErrorAndNoBlock) {
  TempDir root("inkwarden-crash");
  fs::path blocker = root.path() / "file";
  test_support::write_file_text(blocker, "");
  auto result = run_process({(test_env::programs_dir() / "crash_host").string(), "segv"},
                            EnvOverlay{{"HOME", std::nullopt}, {"TMPDIR", blocker.string()}});
  EXPECT_EQ(result.term_signal, SIGSEGV) << result.describe();
  EXPECT_THAT(result.err, HasSubstr("PANIC yakalandı (uncaught): süreç sonlanıyor. thread=main "
                                    "location=<sinyal SIGSEGV>:0:0"));
}

// One start line per desktop start, a second start that hands over included; none for the
// worker or option-only runs.
TEST(CrashLog, StartLinesOnlyForDesktopStarts) {
  Sandbox box;
  std::string exe = test_env::inkwarden_exe().string();
  auto env = box.env();
  // The worker and the option-only runs come first, and none of them may add a start line, so
  // crash_log.txt stays empty.
  EXPECT_EQ(run_process({exe, "--pkcs11-worker"}, env, "{\"op\":\"ping\"}\n").exit_code, 0);
  for (const char* option : {"--uninstall", "--disable-autostart", "--autostart=status"}) {
    EXPECT_EQ(run_process({exe, option}, env).exit_code, 0) << option;
  }
  EXPECT_EQ(box.crash_log(), "");

  test_support::VirtualDisplay screen;
  env["DISPLAY"] = screen.name();
  test_support::SpawnOptions options;
  options.env = env;
  ChildProcess first({exe}, options);
  // Waits until the first instance has reached the event-loop start, so that it already holds the
  // single-instance lock when the second start runs.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (box.trace().find("Ana pencere/olay döngüsü başlatılıyor") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  // The second start exits with 0 after handing over to the first, yet it still writes its own
  // start line.
  auto second = run_process({exe, "--minimized"}, env);
  ASSERT_TRUE(second.exited) << second.describe();
  EXPECT_EQ(second.exit_code, 0);

  EXPECT_TRUE(std::regex_match(box.crash_log(), std::regex(kStartLine + kStartLine)))
      << box.crash_log();
  ::kill(first.pid(), SIGTERM);
  // Ends the first instance so that it does not outlive the test.
  EXPECT_TRUE(first.wait(20s));
}

}  // namespace
