// The executable's command line: exit statuses, the exact lines and the streams they use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/command_line.hpp"
#include "support/desktop_session.hpp"
#include "support/process.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Start banner. Every option run expects it in app_trace.log, and when there is no log directory
// it appears on standard error instead.
constexpr const char* kStartedLine = "=== INKWARDEN UI STARTED ===";

// Per-test temporary root whose home and tmp directories become the child's HOME and TMPDIR. The
// application then writes its logs under log_dir() inside that home.
struct Home {
  TempDir root{"inkwarden-cli"};
  fs::path home() const { return root.path() / "home"; }
  fs::path tmp() const { return root.path() / "tmp"; }
  fs::path log_dir() const { return home() / "Library" / "Logs" / "Zvr eTrellis Zuvo Vozod"; }
  // Returns an empty string when the trace file was never created, so checks fail on its content
  // instead of on a read error.
  std::string trace() const {
    return fs::exists(log_dir() / "app_trace.log")
               ? test_support::read_file_text(log_dir() / "app_trace.log")
               : std::string();
  }
  // Creates both directories before returning the overlay, because the child is given them as HOME
  // and TMPDIR.
  EnvOverlay env() const {
    fs::create_directories(home());
    fs::create_directories(tmp());
    return {{"HOME", home().string()}, {"TMPDIR", tmp().string()}};
  }
};

// Puts the executable's path in front as argv[0]. The callers list only the options.
std::vector<std::string> args_with_exe(std::vector<std::string> args) {
  args.insert(args.begin(), test_env::inkwarden_exe().string());
  return args;
}

// One command-line run. stdin_text is written to the child (the worker case sends a ping), status
// is the expected exit code and out is the exact standard output.
struct OptionCase {
  std::string name;
  std::vector<std::string> args;
  std::string stdin_text;
  int status;
  std::string out;         // exact standard output
  std::string trace_line;  // a whole line expected in app_trace.log ("" for none)
  // Prints only the name, so a failing case is reported by its name and not by a dump of every
  // field.
  friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
};

class OptionRuns : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionRuns, ExitStatusOutputAndStreams) {
  const OptionCase& c = GetParam();
  Home home;
  auto result = run_process(args_with_exe(c.args), home.env(), c.stdin_text);
  ASSERT_TRUE(result.exited) << result.describe();
  EXPECT_EQ(result.exit_code, c.status);
  EXPECT_EQ(result.out, c.out);
  // With a log directory every other line lands in app_trace.log, nothing on the terminal.
  EXPECT_EQ(result.err, "");
  // Empty when the run wrote no app_trace.log at all.
  auto lines = test_support::split_lines(home.trace());
  // An immediate exit (status 1 or 2) writes out the queued events first, as a return does.
  EXPECT_THAT(lines, Contains(HasSubstr(kStartedLine)));
  // Standard-error lines stand alone; structured events end with their message.
  if (!c.trace_line.empty()) {
    // Accepts the text as a whole line or as the tail of a structured event line after a space.
    // For example, kUnsupported can be its own line or end an event such as "... [AUTOSTART][HATA]
    // Otomatik ...".
    EXPECT_THAT(lines, Contains(::testing::AnyOf(::testing::Eq(c.trace_line),
                                                 ::testing::EndsWith(" " + c.trace_line))));
  }
  // The status line never reaches the trace log, not even in the status cases, where it appears
  // only on standard output.
  for (const auto& line : lines) EXPECT_THAT(line, ::testing::Not(HasSubstr("[AUTOSTART] Durum")));
  // Option-only runs and the worker never write a start line.
  EXPECT_FALSE(fs::exists(home.log_dir() / "crash_log.txt"));
}

// Uses std::regex_match, so the pattern must cover the whole line and not just a part of it.
MATCHER_P(MatchesStdRegex, pattern, "") { return std::regex_match(arg, std::regex(pattern)); }

const std::string kUnsupported =
    "[AUTOSTART][HATA] Otomatik başlatma bu platformda desteklenmiyor.";
const std::string kStatusLine = "[AUTOSTART] Durum: KAPALI\n";

// Precedence: --pkcs11-worker beats --uninstall, --uninstall beats --autostart, and
// --disable-autostart beats --autostart=on. The value is lowercased before it is compared and
// quoted ("BoGus" becomes 'bogus'). Only the first --autostart= counts, but a value that is not
// valid UTF-8 is skipped and the next one is used. A bare --autostart and --uninstall=1 are not
// recognised. on and off exit with 1 (unsupported), an invalid value exits with 2, and each
// instance is named after its case.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, OptionRuns,
    ::testing::Values(
        OptionCase{"WorkerWinsOverUninstall",
                   {"--uninstall", "--pkcs11-worker"},
                   "{\"op\":\"ping\"}\n",
                   0,
                   "{\"result\":\"pong\"}\n",
                   "Bu süreç PKCS#11 worker'ı olarak çalıştı ve tamamlandı; GUI açılmayacak."},
        OptionCase{
            "UninstallWinsOverAutostart", {"--uninstall", "--autostart=status"}, "", 0, "", ""},
        OptionCase{"DisableAutostart", {"--autostart=on", "--disable-autostart"}, "", 0, "", ""},
        OptionCase{"StatusAnyCase", {"--autostart=STATUS"}, "", 0, kStatusLine, ""},
        OptionCase{"OnUnsupported", {"--autostart=On"}, "", 1, "", kUnsupported},
        OptionCase{"OffUnsupported", {"--tray", "--autostart=off"}, "", 1, "", kUnsupported},
        OptionCase{"EmptyValue",
                   {"--autostart="},
                   "",
                   2,
                   "",
                   "[AUTOSTART][HATA] Geçersiz değer: '' (on|off|status bekleniyor)"},
        OptionCase{"OnlyFirstAutostartCounts",
                   {"--autostart=BoGus", "--autostart=status"},
                   "",
                   2,
                   "",
                   "[AUTOSTART][HATA] Geçersiz değer: 'bogus' (on|off|status bekleniyor)"},
        OptionCase{
            "FirstStatusWins", {"--autostart=status", "--autostart=on"}, "", 0, kStatusLine, ""},
        OptionCase{"InvalidUtf8MatchesNothing",
                   {"--autostart=\xff", "--autostart=Status"},
                   "",
                   0,
                   kStatusLine,
                   ""},
        OptionCase{"PrefixNeedsExactOption",
                   {"--autostart", "--uninstall=1", "--autostart=x"},
                   "",
                   2,
                   "",
                   "[AUTOSTART][HATA] Geçersiz değer: 'x' (on|off|status bekleniyor)"}),
    [](const auto& info) { return info.param.name; });

// With HOME unset and TMPDIR pointing at a regular file, the run gets no log directory, so lines
// that would go to app_trace.log end up on standard error.
TEST(CommandLine, WithoutLogDirectoryErrorsGoToStandardError) {
  TempDir root("inkwarden-cli");
  fs::path blocker = root.path() / "not-a-dir";
  test_support::write_file_text(blocker, "");
  EnvOverlay env{{"HOME", std::nullopt}, {"TMPDIR", blocker.string()}};

  auto on = run_process(args_with_exe({"--autostart=oN"}), env);
  ASSERT_TRUE(on.exited) << on.describe();
  EXPECT_EQ(on.exit_code, 1);
  EXPECT_EQ(on.out, "");
  EXPECT_THAT(on.err_lines(), Contains(kUnsupported));

  auto status = run_process(args_with_exe({"--autostart=status"}), env);
  ASSERT_TRUE(status.exited) << status.describe();
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(status.out, kStatusLine);
  // The status line still goes only to standard output. Standard error carries the start banner
  // and log_file=None, but no [AUTOSTART] line.
  EXPECT_THAT(status.err, ::testing::Not(HasSubstr("[AUTOSTART]")));
  EXPECT_THAT(status.err, HasSubstr(kStartedLine));
  EXPECT_THAT(status.err, HasSubstr("log_file=None"));
}

TEST(CommandLine, StartEventsCarryVersionAndLogFile) {
  Home home;
  auto result = run_process(args_with_exe({"--uninstall"}), home.env());
  ASSERT_TRUE(result.exited) << result.describe();
  auto lines = test_support::split_lines(home.trace());
  // The start event records the version and the log path wrapped in Some("..."). For example, a
  // home at /r/home gives log_file=Some("/r/home/Library/Logs/<folder>/app_trace.log").
  std::string expected_fields =
      "Inkwarden başlatılıyor: uygulama günlükleyici etkin (app_trace.log). "
      "version=\"0.6.4\" log_file=Some(\"" +
      (home.log_dir() / "app_trace.log").string() + "\")";
  EXPECT_THAT(lines, Contains(HasSubstr(expected_fields)));
  // Whole-line layout: an ISO time with six fractional digits and Z, two spaces, the level, the
  // thread name, the thread id, the target, the source file with its line, and then the banner.
  EXPECT_THAT(lines, Contains(MatchesStdRegex(
                         R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO main ThreadId\(\d+\) )"
                         R"(Inkwarden: main_body\.cpp:\d+ === INKWARDEN UI STARTED ===)")));
  EXPECT_THAT(lines, Contains(HasSubstr("DEBUG main ThreadId(")));
  EXPECT_THAT(lines, Contains(HasSubstr("Worker modu kontrol ediliyor (run_if_worker).")));
}

// A desktop start runs the event loop until SIGTERM and ends normally, draining the log.
TEST(CommandLine, DesktopStartRunsUntilTerminated) {
  // Each start flag with the start_hidden value the event loop logs: a plain start shows the
  // window, while --minimized and --tray start hidden.
  for (const auto& [flag, hidden] : std::vector<std::pair<std::string, std::string>>{
           {"", "false"}, {"--minimized", "true"}, {"--tray", "true"}}) {
    SCOPED_TRACE(flag);
    Home home;
    // Each start gets its own virtual display, passed to the child through DISPLAY.
    test_support::VirtualDisplay screen;
    test_support::SpawnOptions options;
    options.env = home.env();
    options.env["DISPLAY"] = screen.name();
    std::vector<std::string> args = flag.empty() ? std::vector<std::string>{} : std::vector{flag};
    ChildProcess child(args_with_exe(args), options);
    std::string loop_line =
        "Ana pencere/olay döngüsü başlatılıyor (app::run). start_hidden=" + hidden;
    const std::string running_line =
        "Olay döngüsü çalışıyor; SIGTERM/SIGINT kapatma isteği sayılır.";
    // Polls the trace every 20 ms for up to 20 s. SIGTERM is sent only after the running line has
    // appeared, so it reaches a running event loop that treats it as a shutdown request.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (home.trace().find(running_line) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_THAT(home.trace(), HasSubstr(running_line));
    EXPECT_THAT(home.trace(), HasSubstr(loop_line));
    ::kill(child.pid(), SIGTERM);
    // Exit code 0 after SIGTERM means the loop ended normally instead of the process being killed
    // by the signal.
    ASSERT_TRUE(child.wait(20s));
    auto result = child.result();
    ASSERT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(result.exit_code, 0);
    // Only the update check's progress lines reach standard output.
    std::istringstream out(result.out);
    // Every line on standard output must start with "[UPDATE] ". An empty output also passes.
    for (std::string line; std::getline(out, line);) EXPECT_THAT(line, StartsWith("[UPDATE] "));
    auto trace = home.trace();
    EXPECT_THAT(trace,
                HasSubstr("Tekil örnek kilidi alındı; birincil örnek olarak devam ediliyor."));
    EXPECT_THAT(trace, HasSubstr("Olay döngüsü sonlandı; uygulama kapanıyor."));
  }
}

}  // namespace
