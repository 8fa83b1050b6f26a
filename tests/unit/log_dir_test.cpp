// The log directory: the first usable candidate, computed once per process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/base/log_setup.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;

// The expected paths below are built from these two names, so they must match the names
// resolve_log_dir produces.
const std::string kDisplayName = "Zvr eTrellis Zuvo Vozod";
// Fallback folder name directly under TMPDIR, also used by the blockers that plant files or links
// at that path.
const std::string kFallbackName = "zvr-etrellis-imza-araci-logs";

// Sets the variable when a value is given and removes it otherwise, so std::nullopt tests an unset
// HOME while an empty string tests a set but empty one.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// Which candidate a case expects: the Logs folder, the Application Support folder, the temporary
// fallback, or no folder at all.
enum class Expect { logs, application_support, temp, none };

struct CandidateCase {
  std::string name;
  std::optional<std::string> home;  // "@" stands for the test's home folder
  // Prepares the home and temporary folders (blocks candidates).
  void (*prepare)(const fs::path& home, const fs::path& tmp);
  Expect expected;
  // Names each parameter in failure output by its case name rather than by its raw bytes.
  friend void PrintTo(const CandidateCase& c, std::ostream* os) { *os << c.name; }
};

class LogDirCandidates : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(LogDirCandidates, FirstUsableCandidateWins) {
  const CandidateCase& c = GetParam();
  // keep_env guards HOME and TMPDIR, which the test overwrites below.
  const test_support::ScopedEnv keep_env{"HOME", "TMPDIR"};
  TempDir root("inkwarden-logdir");
  fs::path home = root.path() / "home";
  fs::path tmp = root.path() / "tmp";
  fs::create_directories(home);
  fs::create_directories(tmp);
  // Switching to an empty working folder means any use of a relative HOME would leave files here,
  // which the last check detects.
  fs::path cwd = root.path() / "cwd";
  fs::create_directories(cwd);
  fs::path previous_cwd = fs::current_path();
  fs::current_path(cwd);
  if (c.prepare != nullptr) c.prepare(home, tmp);
  // GTEST_SKIP inside prepare only returns from the helper, so IsSkipped is checked to restore the
  // working folder and stop before resolving.
  if (IsSkipped()) {
    fs::current_path(previous_cwd);
    return;
  }
  // "@" becomes the absolute temporary home; any other value, including empty or relative, is set
  // exactly as given.
  set_or_unset("HOME", c.home && *c.home == "@" ? std::optional(home.string()) : c.home);
  ::setenv("TMPDIR", tmp.c_str(), 1);

  // The working folder is restored before any assertion, because a failing ASSERT returns early
  // and would otherwise leave it changed.
  auto chosen = app::base::resolve_log_dir();
  fs::current_path(previous_cwd);

  std::optional<fs::path> expected;
  // For example, Expect::temp with tmp at root/tmp expects root/tmp/kFallbackName; Expect::none
  // leaves expected empty, so chosen must be std::nullopt.
  switch (c.expected) {
    case Expect::logs:
      expected = home / "Library" / "Logs" / kDisplayName;
      break;
    case Expect::application_support:
      expected = home / "Library" / "Application Support" / kDisplayName / "logs";
      break;
    case Expect::temp:
      expected = tmp / kFallbackName;
      break;
    case Expect::none:
      break;
  }
  EXPECT_EQ(chosen, expected);
  if (chosen) {
    // Choosing creates an empty app_trace.log at once.
    ASSERT_TRUE(fs::is_regular_file(*chosen / "app_trace.log"));
    EXPECT_EQ(fs::file_size(*chosen / "app_trace.log"), 0u);
  }
  // A relative HOME is never used, not even relative to the working folder.
  EXPECT_TRUE(fs::is_empty(cwd));
}

// A regular file where the Logs folder would go keeps the first candidate from being created, so
// Application Support is expected next.
void block_library_logs(const fs::path& home, const fs::path&) {
  fs::create_directories(home / "Library");
  test_support::write_file_text(home / "Library" / "Logs", "a file, not a folder");
}
// Making app_trace.log a folder leaves the Logs candidate existing but its trace file unopenable.
void block_trace_file(const fs::path& home, const fs::path&) {
  fs::create_directories(home / "Library" / "Logs" / kDisplayName / "app_trace.log");
}
// A file named Library blocks both home candidates, and a file at the fallback path blocks the
// temporary one.
void block_everything(const fs::path& home, const fs::path& tmp) {
  test_support::write_file_text(home / "Library", "a file");
  test_support::write_file_text(tmp / kFallbackName, "a file");
}
// Another user's link in the shared temporary folder pointing at a folder this user may write.
void link_in_temp(const fs::path& home, const fs::path& tmp) {
  // The link's target is a folder the user owns, so only the link itself makes the fallback
  // unusable.
  fs::create_directories(home / "elsewhere");
  fs::create_directory_symlink(home / "elsewhere", tmp / kFallbackName);
}
// Another user's folder in the shared temporary folder (changing owners needs root).
void foreign_folder_in_temp(const fs::path&, const fs::path& tmp) {
  // Opening the permissions to all leaves the owner as the only difference; the chown fails
  // without root, and the case is then skipped.
  fs::create_directories(tmp / kFallbackName);
  fs::permissions(tmp / kFallbackName, fs::perms::all);
  if (::chown((tmp / kFallbackName).c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root";
}

// The last lambda turns each case name into the test's name suffix.
INSTANTIATE_TEST_SUITE_P(
    LogSetup, LogDirCandidates,
    ::testing::Values(
        CandidateCase{"AbsoluteHome", "@", nullptr, Expect::logs},
        CandidateCase{"HomeUnset", std::nullopt, nullptr, Expect::temp},
        CandidateCase{"HomeEmpty", "", nullptr, Expect::temp},
        CandidateCase{"HomeRelative", "relative/home", nullptr, Expect::temp},
        CandidateCase{"LogsNotWritable", "@", block_library_logs, Expect::application_support},
        CandidateCase{"TraceFileNotOpenable", "@", block_trace_file, Expect::application_support},
        CandidateCase{"NothingUsable", "@", block_everything, Expect::none},
        CandidateCase{"SharedFolderIsALink", std::nullopt, link_in_temp, Expect::none},
        CandidateCase{"SharedFolderOfAnotherUser", std::nullopt, foreign_folder_in_temp,
                      Expect::none}),
    [](const auto& info) { return info.param.name; });

// The log folder is the user's alone: made 0700 (also when it was there before), its files
// created 0600, and a file is never opened through a symbolic link.
TEST(LogSetup, LogFolderAndFilesArePrivate) {
  // A folder that already exists with all permissions proves log_dir_usable tightens them to
  // owner-only.
  TempDir root("inkwarden-logdir");
  const fs::path logs = root.path() / "Library" / "Logs" / kDisplayName;
  fs::create_directories(logs);
  fs::permissions(logs, fs::perms::all);
  ASSERT_TRUE(app::base::log_dir_usable(logs));
  EXPECT_EQ(fs::status(logs).permissions(), fs::perms::owner_all);
  for (const char* name : {"app_trace.log", "crash_log.txt"}) {
    SCOPED_TRACE(name);
    const fs::path file = logs / name;
    ::umask(0);
    const int fd = app::base::open_log_file(file.c_str());
    ::umask(022);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }

  // Neither this folder nor its tmp parent exists yet; in the shared place both are created
  // owner-only.
  const fs::path fresh = root.path() / "tmp" / kFallbackName;
  ::umask(0);
  ASSERT_TRUE(app::base::log_dir_usable(fresh, app::base::LogDirPlace::shared));
  ::umask(022);
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(fresh.parent_path()).permissions(), fs::perms::owner_all);

  const fs::path target = root.path() / "target";
  test_support::write_file_text(target, "");
  fs::create_symlink(target, logs / "linked.log");
  EXPECT_LT(app::base::open_log_file((logs / "linked.log").c_str()), 0);
}

// log_dir is resolved once and cached, so changing HOME afterwards yields the same value, and
// every call returns the same object.
TEST(LogSetup, LogDirIsComputedOnce) {
  TempDir root("inkwarden-logdir");
  ::setenv("HOME", root.path().c_str(), 1);
  auto first = app::base::log_dir();
  ::setenv("HOME", (root.path() / "other").c_str(), 1);
  EXPECT_EQ(app::base::log_dir(), first);
  EXPECT_EQ(&app::base::log_dir(), &app::base::log_dir());
}

}  // namespace
