// One desktop process per user, against real processes.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/shell/single_instance.hpp"
#include "support/desktop_session.hpp"
#include "support/process.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A temporary root holding home and tmp; the tmp folder can be replaced, as the long-path test
// does.
struct Sandbox {
  TempDir root{"inkwarden-instance"};
  fs::path tmp_dir;
  explicit Sandbox(fs::path tmp = {}) : tmp_dir(tmp.empty() ? root.path() / "tmp" : tmp) {
    fs::create_directories(home());
    fs::create_directories(tmp_dir);
  }
  fs::path home() const { return root.path() / "home"; }
  // The lock socket path the tests check: one per user id, under the sandbox TMPDIR.
  fs::path socket() const {
    return tmp_dir /
           ("zvr-etrellis-imza-araci-single-instance-" + std::to_string(::getuid()) + ".sock");
  }
  // Returns an empty string until the log exists, so polling can start before the host has written
  // anything.
  std::string trace() const {
    fs::path file = home() / "Library" / "Logs" / "Zvr eTrellis Zuvo Vozod" / "app_trace.log";
    return fs::exists(file) ? test_support::read_file_text(file) : std::string();
  }
  // HOME and TMPDIR point into the sandbox, so the child's log and socket land there.
  EnvOverlay env() const { return {{"HOME", home().string()}, {"TMPDIR", tmp_dir.string()}}; }
  std::unique_ptr<ChildProcess> start_host() const {
    test_support::SpawnOptions options;
    options.env = env();
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{(test_env::programs_dir() / "instance_host").string()}, options);
  }
};

// Polls the log every 20 ms for up to 20 s and returns false on timeout.
bool wait_for_trace(const Sandbox& box, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (box.trace().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(SingleInstance, SecondStartHandsOverAndEndsWithZero) {
  Sandbox box;
  auto first = box.start_host();
  // LOCKED means the first host holds the lock and its socket exists.
  ASSERT_EQ(first->read_line(20s), "LOCKED");
  EXPECT_TRUE(fs::exists(box.socket()));

  // A second host: probe and "SHOW" each make the first post Show.
  auto second = run_process({(test_env::programs_dir() / "instance_host").string()}, box.env());
  ASSERT_TRUE(second.exited) << second.describe();
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(first->read_line(20s), "Show");
  EXPECT_EQ(first->read_line(20s), "Show");

  // The real program does the same.
  auto program = run_process({test_env::inkwarden_exe().string()}, box.env());
  // The real program must also end with zero as a second start.
  ASSERT_TRUE(program.exited) << program.describe();
  EXPECT_EQ(program.exit_code, 0);
  EXPECT_EQ(first->read_line(20s), "Show");
  EXPECT_EQ(first->read_line(20s), "Show");
  // Nothing arrives within 500 ms, so each second start gave exactly two Show lines.
  EXPECT_EQ(first->read_line(500ms), std::nullopt);

  // Each second start's line is in the log, although it ends at once.
  auto lines = test_support::split_lines(box.trace());
  // One hand-over line per second start: the helper and the real program make 2.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.ends_with(
                                "Bu markanın başka bir örneği zaten çalışıyor; öne getirilip bu "
                                "örnek kapatılıyor.");
                          }),
            2)
      << box.trace();
}

// A peer that connects and stays silent holds the listener for at most the read bound.
TEST(SingleInstance, SilentPeerDoesNotBlockTheListener) {
  Sandbox box;
  auto first = box.start_host();
  ASSERT_EQ(first->read_line(20s), "LOCKED");
  // Connects directly to the lock socket and never writes.
  int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, box.socket().c_str());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(first->read_line(20s), "Show");  // after the bounded read, connection still open
  auto second = run_process({(test_env::programs_dir() / "instance_host").string()}, box.env());
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(first->read_line(20s), "Show");
  EXPECT_EQ(first->read_line(20s), "Show");
  ::close(silent);
}

// A host killed with SIGKILL leaves its socket file behind, and the next host must replace it and
// take the lock.
TEST(SingleInstance, StaleSocketOfKilledInstanceIsReplaced) {
  Sandbox box;
  {
    auto crashed = box.start_host();
    ASSERT_EQ(crashed->read_line(20s), "LOCKED");
    // Kills the whole process group so the host cannot clean up.
    crashed->kill_group(SIGKILL);
    crashed->wait(20s);
  }
  ASSERT_TRUE(fs::exists(box.socket()));  // left behind
  auto next = box.start_host();
  EXPECT_EQ(next->read_line(20s), "LOCKED");
  auto second = run_process({(test_env::programs_dir() / "instance_host").string()}, box.env());
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(next->read_line(20s), "Show");
}

TEST(SingleInstance, TooLongPathSkipsTheLockAndRunsOn) {
  TempDir long_root("inkwarden-instance");
  // Two 60-character folders push the socket path past sun_path, which the assertion below checks.
  fs::path deep = long_root.path() / std::string(60, 'd') / std::string(60, 'e');
  Sandbox box(deep);
  ASSERT_GT(box.socket().native().size(), sizeof(sockaddr_un{}.sun_path));

  auto host = box.start_host();
  // NOLOCK: binding failed, and the host runs on without the lock.
  EXPECT_EQ(host->read_line(20s), "NOLOCK");
  const std::string skipped =
      "[INSTANCE] Kilit soketi bağlanamadı (File name too long (os error 36)); kilit atlanıyor.";
  EXPECT_TRUE(wait_for_trace(box, skipped)) << box.trace();

  // The program starts without the lock and runs its loop.
  test_support::VirtualDisplay screen;
  // The program gets a virtual display so it can reach its event loop.
  test_support::SpawnOptions options;
  options.env = box.env();
  options.env["DISPLAY"] = screen.name();
  ChildProcess program({test_env::inkwarden_exe().string()}, options);
  ASSERT_TRUE(wait_for_trace(box, "Ana pencere/olay döngüsü başlatılıyor (app::run)."))
      << box.trace();
  EXPECT_THAT(box.trace(),
              HasSubstr("Tekil örnek kilidi alındı; birincil örnek olarak devam ediliyor."));
  ASSERT_TRUE(wait_for_trace(box, "Olay döngüsü çalışıyor; SIGTERM/SIGINT kapatma isteği sayılır."))
      << box.trace();
  ::kill(program.pid(), SIGTERM);
  // SIGTERM counts as a close request, so the program must end with zero.
  ASSERT_TRUE(program.wait(20s));
  EXPECT_EQ(program.result().exit_code, 0);
}

// A socket at our path held by another user is not ours to hand over to (runs as root only,
// to have another user).
TEST(SingleInstance, ForeignOwnerIsNotARunningInstance) {
  // Acting as another user needs root, so the test is skipped otherwise.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Sandbox box;
  // Lets the other user pass through the root folder, and makes tmp writable by all, with the
  // sticky bit set.
  fs::permissions(box.root.path(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(box.tmp_dir, fs::perms::all | fs::perms::sticky_bit);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t foreign = ::fork();
  // The child switches to another user id, binds and listens at the lock path, opens the socket to
  // all, then signals on the pipe and waits.
  if (foreign == 0) {
    // Root's own groups go too: a group of root's would read the folders' group bits.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, box.socket().c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
      ::_exit(2);
    }
    ::chmod(box.socket().c_str(), 0777);
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the child has bound its socket, so the host starts only after the foreign socket
  // exists.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  auto host = box.start_host();
  // Root may remove the foreign file, so it takes the lock instead of ending.
  EXPECT_EQ(host->read_line(20s), "LOCKED");
  ::kill(foreign, SIGKILL);
  ::waitpid(foreign, nullptr, 0);
}

}  // namespace
