/*
 * Integration tests for the worker client. They start a scripted fake worker program, or the real
 * worker in a sandbox with SoftHSM, as a child process, and check four things: how requests are
 * written, how failures reach callers and the log, when a child is reused, replaced or discarded,
 * and that no process or descriptor is left behind. The fake worker reads its steps from
 * script.json in a fresh folder named by FAKE_WORKER_DIR. It writes starts.log and requests.log
 * there, which the fixture reads back as tab-split rows. Leaks are checked through /proc, and
 * warnings by redirecting standard error. The client is set up through the free function
 * configure_worker_client, so each fixture configures it in SetUp and resets it in TearDown.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sign_lib/common/text.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/worker_client/child_process.hpp"
#include "sign_lib/worker_client/client.hpp"
#include "support/captured_stream.hpp"
#include "support/ending_driver.hpp"
#include "support/scoped_env.hpp"
#include "support/signature_check.hpp"
#include "support/softhsm_fixture.hpp"
#include "support/test_env.hpp"
#include "support/worker_sandbox.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace sign_lib::protocol;
using namespace sign_lib::worker_client;
using sign_lib::Result;
using sign_lib::UniqueFd;
using WorkerChild = sign_lib::worker_client::ChildProcess;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// The product ignores the broken-pipe signal at start; so does this test process.
class IgnoreBrokenPipe : public ::testing::Environment {
 public:
  // With SIGPIPE ignored, writing to a child whose standard input has closed returns EPIPE instead
  // of ending the test process. The killed-child and broken-pipe tests depend on that error.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};
// The pointer is kept only so that registration runs during static initialization; gtest owns the
// environment object it is given.
[[maybe_unused]] auto* const ignore_broken_pipe =
    ::testing::AddGlobalTestEnvironment(new IgnoreBrokenPipe);

// The texts callers receive. died_text closes kDiedPrefix with ")", and tests close
// kProtocolPrefix the same way.
const std::string kDiedPrefix =
    "Akıllı kart okuyucu servisi kullanılamıyor. Kart hizmetini (pcscd / Smart Card) kontrol "
    "edip tekrar deneyin. (Ayrıntı: ";
const std::string kTimeoutText =
    "Akıllı kart işlemi zaman aşımına uğradı. Kart hizmetini kontrol edip tekrar deneyin.";
const std::string kProtocolPrefix = "Akıllı kart hizmetiyle iletişim kurulamadı. (Ayrıntı: ";

// Reads the whole file as bytes. A missing file gives an empty string, so starts() and requests()
// return no rows before any child has logged.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// An empty text gives no lines, and a last line without a newline is still returned.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A trailing tab does not produce an empty last field, so rows have only as many fields as the
// worker filled in.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

// Standard error of this process redirected to a file while the capture lives; log events
// are written straight to it because no collector is installed.
class StderrCapture {
 public:
  // The messages of the WARN events of target sign_lib::worker, in order.
  std::vector<std::string> warnings() {
    // The text is read again on every call, so warnings() covers everything written since the
    // capture began.
    std::vector<std::string> messages;
    const std::string marker = " sign_lib::worker: ";
    for (const auto& line : lines_of(captured_.text())) {
      auto at = line.find(marker);
      // Only lines at WARN level that carry the target marker are kept; other levels and targets
      // are skipped.
      if (line.find(" WARN ") == std::string::npos || at == std::string::npos) continue;
      // The token right after the marker is the source location. The message starts after the next
      // space, so a line "… WARN sign_lib::worker: a.cpp:7 [WORKER] x" yields "[WORKER] x".
      auto message = line.find(' ', at + marker.size());  // after "file:line"
      messages.push_back(line.substr(message + 1));
    }
    return messages;
  }
  std::string text() { return captured_.text(); }

 private:
  // Descriptor 2 stays redirected only while this object lives, so tests create a capture just
  // before the call whose output they check.
  test_support::CapturedStream captured_{2};
};

// Finds the direct children of this process by reading the parent pid out of every numeric /proc
// entry. Zombies still list this process as their parent, so an empty result means every child has
// been both ended and waited for.
std::vector<pid_t> children_of_this_process() {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    // The command name in parentheses may contain spaces or ')', so parsing starts after the last
    // ')'. A process that vanished gives an empty read and is skipped here.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // Skipping ") " leaves the state letter and then the parent pid at the front of the stream.
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    if (parent == ::getpid()) children.push_back(std::stoi(name));
  }
  return children;
}

// The iterator's own open descriptor is counted on every call, so comparing two counts still shows
// what was opened or closed in between.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Returns '?' once the process is gone and its stat is unreadable. Tests wait for 'Z', meaning
// killed but not yet waited for, so the client still holds that child.
char process_state(pid_t pid) {
  std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  auto close = stat.rfind(')');
  return close == std::string::npos ? '?' : stat[close + 2];
}

// Checks the condition at least once, then every 5 ms. It returns false only after a failed check
// made past the limit.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 5000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// For example, died_text("x") is kDiedPrefix followed by "x)".
std::string died_text(const std::string& detail) { return kDiedPrefix + detail + ")"; }

// A client pointed at the scripted fake worker, which keeps its logs in a fresh folder.
class WorkerClientTest : public ::testing::Test {
 protected:
  // Set before any child starts, because the child inherits this environment and finds its folder
  // through it.
  void SetUp() override {
    ::setenv("FAKE_WORKER_DIR", dir_.path().c_str(), 1);
    // A generous default deadline, so slow child starts on a busy machine do not turn into
    // timeouts.
    use_deadline(5s);
  }
  // Short deadlines only where the deadline is what a test shows: a loaded machine may take
  // a few hundred milliseconds to start a child.
  void use_deadline(std::chrono::milliseconds deadline) {
    // Only the executable and the deadline are set; every other field keeps its
    // WorkerClientSettings default.
    WorkerClientSettings settings;
    settings.executable = test_env::programs_dir() / "fake_worker";
    settings.deadline = deadline;
    configure_worker_client(settings);
  }
  // Tests rely on a reconfiguration leaving no child behind, as
  // ManyFailuresLeaveNoZombieAndNoDescriptor checks after its own reset.
  void TearDown() override { configure_worker_client(WorkerClientSettings{}); }

  // The temporary stream is flushed and closed at the end of the statement, so the script is on
  // disk before the next request.
  void script(const std::string& json) { std::ofstream(dir_.path() / "script.json") << json; }

  // One entry per started child: pid, then its arguments.
  std::vector<std::vector<std::string>> starts() {
    // Each row is the child's pid followed by its arguments, one row per start.
    std::vector<std::vector<std::string>> result;
    for (const auto& line : lines_of(read_file(dir_.path() / "starts.log"))) {
      result.push_back(split_tabs(line));
    }
    return result;
  }
  // Per request read: number, pid, line.
  std::vector<std::vector<std::string>> requests() {
    // Each row is the request number, the pid that read it, and the exact line written to the
    // child.
    std::vector<std::vector<std::string>> result;
    for (const auto& line : lines_of(read_file(dir_.path() / "requests.log"))) {
      result.push_back(split_tabs(line));
    }
    return result;
  }

  // A fresh folder per test, so logs and the script of one test never reach another.
  TempDir dir_;
};

// True only for a successful Pong; errors and other response kinds give false.
bool is_pong(const Result<WorkerResponse, WorkerError>& result) {
  return result.ok() && std::holds_alternative<response::Pong>(result.value());
}

}  // namespace

// Two pings but one start: both request rows carry the first child's pid, and the line written is
// the compact JSON of the ping.
TEST_F(WorkerClientTest, FirstRequestStartsTheChildAndTheSecondReusesIt) {
  EXPECT_TRUE(is_pong(worker_request(request::Ping{})));
  EXPECT_TRUE(is_pong(worker_request(request::Ping{})));

  auto started = starts();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_THAT(std::vector(started[0].begin() + 1, started[0].end()),
              ElementsAre("--pkcs11-worker"));
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0][1], started[0][0]);
  EXPECT_EQ(seen[1][1], started[0][0]);
  EXPECT_EQ(seen[0][2], R"({"op":"ping"})");
}

// The key "1" gives the fake worker's steps for the first request. Blank and whitespace-only stray
// lines cause no warning, and "  second noise  " is logged with its spaces trimmed. The line
// printed after the answer draws no warning during this request.
TEST_F(WorkerClientTest, StrayLinesAreLoggedBlankLinesPassSilently) {
  script(R"({"1": [{"print": "vendor noise"}, {"print": ""}, {"print": " \t "},
                   {"print": "  second noise  "}, {"answer": true}, {"print": "after answer"}]})");
  StderrCapture capture;
  auto result = scan_tokens();
  auto warnings = capture.warnings();

  ASSERT_TRUE(result.data.has_value());
  EXPECT_TRUE(result.errors.empty());
  EXPECT_THAT(warnings, ElementsAre("[WORKER] Protokol dışı satır atlandı: vendor noise",
                                    "[WORKER] Protokol dışı satır atlandı: second noise"));
  EXPECT_EQ(starts().size(), 1u);
}

// Four ways a child can fail after reading the request: an exit code, a signal, bytes that are not
// UTF-8, and a line that never ends. Each script fails both the first child and its replacement.
TEST_F(WorkerClientTest, ChildThatEndsAfterReadingIsReplacedOnce) {
  struct Case {
    const char* script;
    std::string detail;
  };
  const Case cases[] = {
      {R"({"1": [{"exit": 3}], "2": [{"exit": 3}]})",
       "çocuk süreç yanıt vermeden kapandı (EOF) / çocuk süreç çıkış kodu: Some(3)"},
      {R"({"1": [{"signal": 9}], "2": [{"signal": 9}]})",
       "çocuk süreç yanıt vermeden kapandı (EOF) / çocuk süreç 9 sinyali ile öldü"},
      {R"({"1": [{"raw_hex": "ff0a"}], "2": [{"raw_hex": "ff0a"}]})",
       "stdout okunamadı: stream did not contain valid UTF-8 / çocuk süreç hâlâ çalışıyor"},
      // A line without end is cut off at 16 MiB; the child is still writing it.
      {R"({"1": [{"fill": 17000000}], "2": [{"fill": 17000000}]})",
       "stdout okunamadı: line too long / çocuk süreç hâlâ çalışıyor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Each case starts over: TearDown resets the client, and the files left by the previous case
    // are removed so that this case's script and logs start clean.
    TearDown();
    std::filesystem::remove(dir_.path() / "counter");
    std::filesystem::remove(dir_.path() / "starts.log");
    SetUp();
    script(c.script);
    StderrCapture capture;
    auto result = list_certificates();
    auto warnings = capture.warnings();

    EXPECT_FALSE(result.data.has_value());
    EXPECT_TRUE(result.messages.empty());
    // The detail joins the read failure and the child's status with " / ". The first two cases end
    // in EOF, while the last two fail reading while the child still runs.
    EXPECT_THAT(result.errors, ElementsAre(died_text(c.detail)));
    std::string debug = "Died(\"" + c.detail + "\")";
    // One warning per attempt with the same debug form: the first child fails, its replacement
    // fails too, and no third child is started.
    EXPECT_THAT(warnings, ElementsAre("[WORKER] İstek başarısız (" + debug +
                                          "); worker yeniden başlatılacak (deneme 1).",
                                      "[WORKER] İstek başarısız (" + debug +
                                          "); worker yeniden başlatılacak (deneme 2)."));
    auto started = starts();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_NE(started[0][0], started[1][0]);
    // Both failed children were killed and waited for, since none remains as a child of this
    // process.
    EXPECT_TRUE(children_of_this_process().empty());
  }
}

// Only the first child exits; the replacement answers. The caller sees success and a single
// warning.
TEST_F(WorkerClientTest, RetryWithANewChildCanSucceed) {
  script(R"({"1": [{"exit": 3}]})");
  StderrCapture capture;
  EXPECT_TRUE(is_pong(worker_request(request::Ping{})));
  EXPECT_EQ(capture.warnings().size(), 1u);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0][1], seen[1][1]);
  // The two request rows come from different pids but carry the same line.
  EXPECT_EQ(seen[0][2], seen[1][2]);  // the same request written anew
}

// A 300 ms deadline with a child that never answers: a timeout is retried once like a died child,
// and both children are ended.
TEST_F(WorkerClientTest, SilentChildIsKilledAtTheDeadlineAndRetriedOnce) {
  use_deadline(300ms);
  script(R"({"1": [{"hang": true}], "2": [{"hang": true}]})");
  StderrCapture capture;
  auto result = scan_tokens();
  auto warnings = capture.warnings();

  EXPECT_FALSE(result.data.has_value());
  EXPECT_THAT(result.errors, ElementsAre(kTimeoutText));
  EXPECT_THAT(warnings,
              ElementsAre("[WORKER] İstek başarısız (Timeout); worker yeniden başlatılacak "
                          "(deneme 1).",
                          "[WORKER] İstek başarısız (Timeout); worker yeniden başlatılacak "
                          "(deneme 2)."));
  EXPECT_EQ(starts().size(), 2u);
  EXPECT_TRUE(children_of_this_process().empty());
}

// Each answer here is one the client cannot parse. That is a protocol error: it gets no retry, the
// child is discarded, and the next request starts a new one.
TEST_F(WorkerClientTest, UnreadableAnswerDiscardsTheChildWithoutRetry) {
  for (const char* answer :
       {R"({"result":"pong")", R"({"result":"nope"})", R"({"result":"tokens","data":[]})"}) {
    SCOPED_TRACE(answer);
    TearDown();
    std::filesystem::remove(dir_.path() / "counter");
    std::filesystem::remove(dir_.path() / "starts.log");
    SetUp();
    // dump() turns the answer into a quoted JSON string, so the fake worker prints it verbatim as
    // one line.
    script(std::string(R"({"1": [{"print": )") + nlohmann::json(answer).dump() + "}]}");
    StderrCapture capture;
    auto result = scan_tokens();
    auto warnings = capture.warnings();

    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_THAT(result.errors[0], StartsWith(kProtocolPrefix + "yanıt ayrıştırılamadı: "));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], StartsWith("[WORKER] Protokol/aktarım hatası (Protocol(\"yanıt "
                                        "ayrıştırılamadı: "));
    EXPECT_THAT(warnings[0], HasSubstr("); boru desenkron kabul edilip worker atılıyor."));
    EXPECT_EQ(starts().size(), 1u);                   // no retry
    EXPECT_TRUE(children_of_this_process().empty());  // discarded
    // The next request starts a new child, so a later request is not left reading out of step with
    // an old pipe.
    EXPECT_TRUE(is_pong(worker_request(request::Ping{})));
    EXPECT_EQ(starts().size(), 2u);  // the next request starts a new child
  }
}

// The raw bytes are followed by exit 0 with no line feed after them; the client still takes that
// last line as the answer, without a retry.
TEST_F(WorkerClientTest, LastAnswerLineWithoutLineFeedIsUsed) {
  script(R"({"1": [{"raw_hex": "7b22726573756c74223a22706f6e67227d"}, {"exit": 0}]})");
  EXPECT_TRUE(is_pong(worker_request(request::Ping{})));
  EXPECT_EQ(starts().size(), 1u);
}

// A stray line ahead of the answer puts the pipe one answer out of step: the child is
// discarded, so the next request gets its own answer from a new child.
TEST_F(WorkerClientTest, WrongKindReplacesTheChildAndTheNextRequestGetsItsOwnAnswer) {
  // The stray line is a complete tokens answer, printed before the real answer to a listing
  // request. The client reads it as the answer and finds the wrong kind.
  script(
      R"({"1": [{"print": "{\"result\":\"tokens\",\"data\":[],\"messages\":[\"m\"],\"errors\":[]}"},
                   {"sleep_ms": 200}, {"answer": true}]})");
  StderrCapture capture;
  auto result = list_certificates();
  auto warnings = capture.warnings();

  // The expected response is rebuilt and rendered with debug_render, so the detail matches the
  // client's own text exactly.
  response::Tokens tokens{TokensResult{std::vector<TokenSlotInfo>{}, {"m"}, {}}};
  const std::string detail = "beklenmeyen yanıt: " + debug_render(WorkerResponse{tokens});
  EXPECT_FALSE(result.data.has_value());
  EXPECT_TRUE(result.messages.empty());
  EXPECT_THAT(result.errors, ElementsAre(kProtocolPrefix + detail + ")"));
  // In the warning the detail appears quoted by debug_quote inside the Protocol(...) debug form.
  EXPECT_THAT(warnings, ElementsAre("[WORKER] Protokol/aktarım hatası (Protocol(" +
                                    sign_lib::log::debug_quote(detail) +
                                    ")); boru desenkron kabul edilip worker atılıyor."));
  // The child is discarded rather than kept for the next request.
  EXPECT_TRUE(children_of_this_process().empty());

  EXPECT_TRUE(is_pong(worker_request(request::Ping{})));
  EXPECT_EQ(starts().size(), 2u);
}

// A missing executable fails at spawn. All four task entry points report the same text, and
// worker_request reports kind Spawn.
TEST_F(WorkerClientTest, MissingExecutableIsASpawnErrorAndIsTriedAgain) {
  fs::path missing = dir_.path() / "missing-worker";
  WorkerClientSettings settings;
  settings.executable = missing;
  configure_worker_client(settings);
  const std::string expected =
      "Kart hizmeti süreci başlatılamadı. (Ayrıntı: süreç başlatılamadı: No such file or "
      "directory (os error 2))";

  StderrCapture capture;
  EXPECT_THAT(scan_tokens().errors, ElementsAre(expected));
  EXPECT_THAT(list_certificates().errors, ElementsAre(expected));
  EXPECT_THAT(sign_task_body(SignJob{"1", "1234", {1, 2}, {}, {}}).errors, ElementsAre(expected));
  EXPECT_THAT(change_pin("1", "1234", "5678").errors, ElementsAre(expected));
  auto failed = worker_request(request::Ping{});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, WorkerError::Kind::Spawn);
  // Nothing at all is written to standard error for spawn failures.
  EXPECT_EQ(capture.text(), "");

  // Putting a program at the same path makes the next request succeed, so a failed spawn is
  // attempted again on each request.
  fs::create_symlink(test_env::programs_dir() / "fake_worker", missing);
  EXPECT_TRUE(is_pong(worker_request(request::Ping{})));
}

// Two threads share one child. The second request may be written only after the first answer has
// been read.
TEST_F(WorkerClientTest, SecondCallerWaitsForTheWholeFirstExchange) {
  // The child answers the first request 300 ms late and notes whether the second request was
  // already written to it by then.
  script(R"({"1": [{"sleep_ms": 300}, {"note_pending_input": true}, {"answer": true}]})");
  std::thread first([] { EXPECT_TRUE(is_pong(worker_request(request::Ping{}))); });
  // The second thread starts only after the child has logged the first request, so the order of
  // the two calls is fixed.
  ASSERT_TRUE(eventually([&] { return requests().size() == 1; }));
  std::thread second([] { EXPECT_TRUE(scan_tokens().data.has_value()); });
  first.join();
  second.join();

  // "empty" shows that nothing of the second request had been written while the first answer was
  // pending.
  EXPECT_EQ(read_file(dir_.path() / "pending.log"), "empty\n");
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1][2], R"({"op":"scan_tokens"})");
  EXPECT_EQ(seen[0][1], seen[1][1]);  // the same child served both
}

// The hash bytes go out as lowercase hex ("01ab00"), and an absent certificate or uuid as JSON
// null. The field order is fixed.
TEST_F(WorkerClientTest, SignRequestCarriesTheJobUnchanged) {
  auto result =
      sign_task_body(SignJob{"7", "1234", {0x01, 0xab, 0x00}, std::nullopt, std::nullopt});
  ASSERT_TRUE(result.data.has_value());
  EXPECT_EQ(*result.data, nlohmann::json({{"signature", "AQI="}}));
  auto with_certificate = sign_task_body(SignJob{"7", "1234", {0xff}, "MIIB", "u-1"});
  EXPECT_TRUE(with_certificate.data.has_value());

  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(
      seen[0][2],
      R"({"op":"sign","slot_id":"7","pin":"1234","hash_hex":"01ab00","certificate":null,"uuid":null})");
  EXPECT_EQ(
      seen[1][2],
      R"({"op":"sign","slot_id":"7","pin":"1234","hash_hex":"ff","certificate":"MIIB","uuid":"u-1"})");
}

// Killing the child and waiting for 'Z' means the client has not yet seen the death. The next
// write then fails with EPIPE.
TEST_F(WorkerClientTest, WriteToAKilledChildFailsAndTheChildIsReplaced) {
  ASSERT_TRUE(is_pong(worker_request(request::Ping{})));
  pid_t first = std::stoi(starts().at(0).at(0));
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return process_state(first) == 'Z'; }));

  StderrCapture capture;
  EXPECT_TRUE(is_pong(worker_request(request::Ping{})));
  // The detail is the bare status: the request write failed (EPIPE), not the read.
  EXPECT_THAT(capture.warnings(),
              ElementsAre("[WORKER] İstek başarısız (Died(\"çocuk süreç 9 sinyali ile öldü\")); "
                          "worker yeniden başlatılacak (deneme 1)."));
  // A new child answered the ping after one warning.
  EXPECT_EQ(starts().size(), 2u);
}

// A card counts every PIN it is shown: once a sign or PIN-change line was written in full, a
// child that dies or stays silent is not replaced for it, and the caller gets that error.
TEST_F(WorkerClientTest, ARequestWithAPinThatReachedTheChildIsNotSentAgain) {
  // The fake child dies or hangs after reading a PIN-carrying line, and each case is tried for
  // both sign and change_pin.
  const std::string ended =
      "çocuk süreç yanıt vermeden kapandı (EOF) / çocuk süreç çıkış kodu: Some(3)";
  struct Case {
    const char* script;
    bool sign;
    std::string error;
    std::string debug;
  };
  const Case cases[] = {
      {R"({"1": [{"exit": 3}]})", true, died_text(ended), "Died(\"" + ended + "\")"},
      {R"({"1": [{"hang": true}]})", true, kTimeoutText, "Timeout"},
      {R"({"1": [{"exit": 3}]})", false, std::string(kPinChangeMayHaveHappened),
       "Died(\"" + ended + "\")"},
      {R"({"1": [{"hang": true}]})", false, std::string(kPinChangeMayHaveHappened), "Timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sign ? "sign " : "change_pin ") + c.script);
    TearDown();
    for (const char* log : {"counter", "starts.log", "requests.log"}) {
      std::filesystem::remove(dir_.path() / log);
    }
    SetUp();
    use_deadline(300ms);
    script(c.script);
    StderrCapture capture;
    // Both calls carry the PIN "1234" to slot "1".
    const std::vector<std::string> errors =
        c.sign ? sign_task_body(SignJob{"1", "1234", {0x01}, {}, {}}).errors
               : change_pin("1", "1234", "5678").errors;
    // Signing reports the died or timeout text. A PIN change reports kPinChangeMayHaveHappened
    // whichever way the child failed.
    EXPECT_THAT(errors, ElementsAre(c.error));
    EXPECT_THAT(capture.warnings(),
                ElementsAre("[WORKER] İstek başarısız (" + c.debug +
                            "); PIN taşıyan istek karta ulaşmış olabilir, yeniden gönderilmiyor; "
                            "worker atılıyor."));
    // One start and one request row: the line is never written to a second child.
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_TRUE(children_of_this_process().empty());
  }
}

// A child that had died before the line could be written never saw the PIN: a new child gets it.
TEST_F(WorkerClientTest, ARequestWithAPinThatADeadChildCouldNotTakeGoesToANewChild) {
  // Runs for sign and change_pin. From the second round on, the ping reuses the replacement child
  // left by the previous round.
  for (bool sign : {true, false}) {
    SCOPED_TRACE(sign ? "sign" : "change_pin");
    ASSERT_TRUE(is_pong(worker_request(request::Ping{})));
    const pid_t first = children_of_this_process().at(0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // Waiting for the zombie ensures the child is dead before the PIN line is written.
    ASSERT_TRUE(eventually([&] { return process_state(first) == 'Z'; }));

    StderrCapture capture;
    const std::vector<std::string> errors =
        sign ? sign_task_body(SignJob{"1", "1234", {0x01}, {}, {}}).errors
             : change_pin("1", "1234", "5678").errors;
    // The write to the dead child fails, so the request is resent to a new child and succeeds
    // after exactly one warning.
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    EXPECT_THAT(capture.warnings(), ElementsAre(HasSubstr("(deneme 1).")));
    const auto now = children_of_this_process();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], first);
  }
}

// Runs many failing requests and then checks that none of them left a child or a descriptor
// behind.
TEST_F(WorkerClientTest, ManyFailuresLeaveNoZombieAndNoDescriptor) {
  // One request and a reset first, so the descriptor baseline already includes whatever the first
  // request opens once and keeps.
  ASSERT_TRUE(is_pong(worker_request(request::Ping{})));
  configure_worker_client(WorkerClientSettings{});
  const std::size_t descriptors = open_descriptors();

  use_deadline(300ms);
  std::string json = "{";
  for (int round = 0; round < 6; ++round) {
    int n = round * 10;
    // Each round adds five failing steps at keys n+1 to n+5: for example round 1 gives "11" to
    // "15". Doubled braces are fmt escapes for literal braces.
    json += fmt::format(
        R"("{}": [{{"exit": 1}}], "{}": [{{"signal": 9}}], "{}": [{{"hang": true}}],)"
        R"("{}": [{{"print": "{{broken"}}], "{}": [{{"raw_hex": "c3"}}, {{"exit": 0}}],)",
        n + 1, n + 2, n + 3, n + 4, n + 5);
  }
  // This entry follows the trailing comma of the last round and closes the JSON object.
  json += R"("999": []})";
  script(json);
  {
    StderrCapture quiet;
    // Results are ignored, and the capture keeps the many warnings out of the test output.
    for (int i = 0; i < 24; ++i) worker_request(request::Ping{});
  }
  // Resetting the client should end whichever child is current before the checks.
  configure_worker_client(WorkerClientSettings{});

  EXPECT_TRUE(children_of_this_process().empty());
  // Readers let go after a timeout end on their own shortly after.
  EXPECT_TRUE(eventually([&] { return open_descriptors() == descriptors; }))
      << open_descriptors() << " open, " << descriptors << " before";
}

// Checks child_status_text in four states: still running, exited with a code, killed by a signal,
// and already waited for by someone else.
TEST(WorkerChildProcess, StatusTextForEveryOutcome) {
  auto spawn = [](std::vector<std::string> arguments) {
    auto child = WorkerChild::spawn("/bin/sh", arguments);
    EXPECT_TRUE(child.ok());
    return std::move(child.value());
  };
  // Polls until the status is no longer the running text. It returns the last text seen even if
  // the child is still running at the limit.
  auto settled = [](WorkerChild& child) {
    std::string text;
    eventually([&] {
      text = child_status_text(child);
      return text != "çocuk süreç hâlâ çalışıyor";
    });
    return text;
  };

  WorkerChild running = spawn({"-c", "exec sleep 30"});
  EXPECT_EQ(child_status_text(running), "çocuk süreç hâlâ çalışıyor");

  WorkerChild exited = spawn({"-c", "exit 3"});
  EXPECT_EQ(settled(exited), "çocuk süreç çıkış kodu: Some(3)");
  // Asking again after the child has been reaped returns the same text, so the status is kept
  // rather than read anew.
  EXPECT_EQ(child_status_text(exited), "çocuk süreç çıkış kodu: Some(3)");  // kept once reaped

  WorkerChild signalled = spawn({"-c", "exec sleep 30"});
  ::kill(signalled.pid(), SIGTERM);
  EXPECT_EQ(settled(signalled), "çocuk süreç 15 sinyali ile öldü");

  WorkerChild reaped_elsewhere = spawn({"-c", "exit 0"});
  // The test takes the child's status itself, so the client's status query fails with ECHILD
  // (errno 10 on Linux).
  ASSERT_EQ(::waitpid(reaped_elsewhere.pid(), nullptr, 0), reaped_elsewhere.pid());
  EXPECT_EQ(child_status_text(reaped_elsewhere),
            "çocuk süreç durumu okunamadı: No child processes (os error 10)");
}

TEST(WorkerChildProcess, WriteToADeadChildFailsWithBrokenPipe) {
  auto child = WorkerChild::spawn("/bin/sh", {"-c", "exit 0"});
  ASSERT_TRUE(child.ok());
  // The test waits until the shell has exited, so the write meets a closed pipe.
  ASSERT_TRUE(eventually([&] {
    return child->reaped() || child_status_text(*child) != "çocuk süreç hâlâ çalışıyor";
  }));
  auto error = child->write_stdin("{\"op\":\"ping\"}\n", std::chrono::steady_clock::now() + 1s);
  // With SIGPIPE ignored, the failure comes back as an error code rather than as a signal.
  EXPECT_EQ(error, std::error_code(EPIPE, std::generic_category()));
}

TEST(WorkerChildProcess, LaterChildrenDoNotInheritEarlierPipes) {
  auto first = WorkerChild::spawn("/bin/sh", {"-c", "exec sleep 30"});
  ASSERT_TRUE(first.ok());
  // Builds the link text that /proc shows for a pipe descriptor from its inode number.
  auto inode = [](const UniqueFd& fd) {
    struct stat info {};
    ::fstat(fd.get(), &info);
    return "pipe:[" + std::to_string(info.st_ino) + "]";
  };
  TempDir dir;
  fs::path listing = dir.path() / "fds.txt";
  // The second child lists its own descriptors into a file.
  auto second = WorkerChild::spawn("/bin/sh", {"-c", "ls -l /proc/self/fd/ > " + listing.string()});
  ASSERT_TRUE(second.ok());
  // The listing is read only after the child has exited, so it is complete.
  ASSERT_TRUE(
      eventually([&] { return child_status_text(*second) != "çocuk süreç hâlâ çalışıyor"; }));
  std::string held = read_file(listing);
  // The second child's listing must show its own standard input pipe but neither pipe of the first
  // child.
  EXPECT_THAT(held, HasSubstr(inode(second->stdin_pipe)));  // its own standard input
  EXPECT_THAT(held, Not(HasSubstr(inode(first->stdin_pipe))));
  EXPECT_THAT(held, Not(HasSubstr(inode(first->stdout_pipe))));
}

namespace {

// The real worker in a sandbox copy of the program, SoftHSM in its lib/ folder, reached through
// the client with the product's settings.
class RealWorkerClient : public ::testing::Test {
 protected:
  // The SoftHSM module is copied into the sandbox's lib folder under the name the worker is
  // expected to find.
  void SetUp() override {
    box_.add_driver(SoftHsmFixture::kModule, "libsofthsm2.so");
    // The child inherits this process's environment unchanged.
    for (const char* name : {"FAKE_PKCS11_CONFIG", "FAKE_PKCS11_CONFIG_DIR", "FAKE_PCSC_RESULT",
                             "PCSCLITE_CSOCK_NAME"}) {
      ::unsetenv(name);
    }
    ::setenv("HOME", box_.home_dir().c_str(), 1);
    ::setenv("TMPDIR", box_.tmp_dir().c_str(), 1);
    // export_conf runs after HOME and TMPDIR are moved into the sandbox. saved_env_ restores those
    // values and SOFTHSM2_CONF.
    fixture_.export_conf();
    WorkerClientSettings settings;
    settings.executable = box_.exe_path();
    configure_worker_client(settings);
  }
  void TearDown() override { configure_worker_client(WorkerClientSettings{}); }

  // Declared first, so it is destroyed last: the environment is restored only after the sandbox
  // and the SoftHSM fixture are gone.
  test_support::ScopedEnv saved_env_{"HOME", "TMPDIR", "SOFTHSM2_CONF"};
  SoftHsmFixture fixture_;
  WorkerSandbox box_;
};

}  // namespace

// Scanning, listing and signing all go through the client, and every call is served by one child.
TEST_F(RealWorkerClient, ScansListsAndSignsThroughTheClient) {
  const SoftHsmToken& rsa = fixture_.rsa();
  const SoftHsmToken& ec = fixture_.ec();

  auto tokens = scan_tokens();
  ASSERT_TRUE(tokens.data.has_value()) << ::testing::PrintToString(tokens.errors);
  std::vector<std::string> labels;
  for (const auto& token : *tokens.data) {
    labels.push_back(token.label);
    if (token.slot_id == rsa.slot_id_text) {
      EXPECT_EQ(token.label, "Imza RSA");
      EXPECT_EQ(token.dll_path, (box_.lib_dir() / "libsofthsm2.so").string());
    }
  }
  // Other slots may exist, so the check only requires that both fixture labels are present.
  EXPECT_THAT(labels, ::testing::IsSupersetOf({"Imza RSA", "Imza EC"}));

  auto certificates = list_certificates_task_body();
  ASSERT_TRUE(certificates.data.has_value()) << ::testing::PrintToString(certificates.errors);
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& certificate : *certificates.data) {
    listed.emplace_back(certificate.slot_id, certificate.key_type);
    if (certificate.slot_id == rsa.slot_id_text) {
      EXPECT_EQ(certificate.base64, sign_lib::text::base64_encode(rsa.cert));
    }
  }
  EXPECT_THAT(listed, ::testing::IsSupersetOf({std::pair{rsa.slot_id_text, std::string("RSA")},
                                               std::pair{ec.slot_id_text, std::string("EC")}}));

  std::vector<std::uint8_t> hash(32);
  // A 32-byte hash with bytes 1, 8, 15, … (i*7+1). Verifying the signature against the RSA
  // certificate shows the card signed exactly these bytes.
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(i * 7 + 1);
  auto signed_result = sign_task_body(SignJob{rsa.slot_id_text, rsa.pin, hash, {}, {}});
  ASSERT_TRUE(signed_result.data.has_value()) << ::testing::PrintToString(signed_result.errors);
  const auto& data = *signed_result.data;
  EXPECT_EQ(data.value("certificate", ""), sign_lib::text::base64_encode(rsa.cert));
  auto signature = sign_lib::text::base64_decode_strict(data.value("signature", ""));
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(test_support::verify_token_signature(rsa.cert, hash, *signature));

  EXPECT_EQ(children_of_this_process().size(), 1u);  // one child served all three
}

// Descriptors this process holds without close-on-exec (a launcher's pipe, an open file) do
// not reach the worker child.
TEST_F(RealWorkerClient, WorkerChildInheritsNoOtherDescriptor) {
  // The pipe and the file are opened without close-on-exec and stay open while the child starts.
  int leaked_pipe[2];
  ASSERT_EQ(::pipe(leaked_pipe), 0);
  TempDir dir;
  const fs::path leaked_path = dir.path() / "leaked-file";
  UniqueFd leaked_file(::open(leaked_path.c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_TRUE(leaked_file);
  struct stat pipe_info {};
  ::fstat(leaked_pipe[0], &pipe_info);
  const std::string pipe_name = "pipe:[" + std::to_string(pipe_info.st_ino) + "]";

  ASSERT_TRUE(scan_tokens().data.has_value());
  auto children = children_of_this_process();
  ASSERT_EQ(children.size(), 1u);
  std::vector<std::string> targets;
  for (const auto& entry :
       fs::directory_iterator(fs::path("/proc") / std::to_string(children[0]) / "fd")) {
    // The error_code overload keeps a descriptor that closes during the listing from throwing.
    std::error_code ec;
    targets.push_back(fs::read_symlink(entry.path(), ec).string());
  }
  ::close(leaked_pipe[0]);
  ::close(leaked_pipe[1]);
  // Neither descriptor may show up among the child's descriptor targets.
  EXPECT_THAT(targets, Not(::testing::Contains(pipe_name)));
  EXPECT_THAT(targets, Not(::testing::Contains(leaked_path.string())));
}

// Killing the real worker and waiting for its zombie makes the next listing hit a dead child.
TEST_F(RealWorkerClient, KilledWorkerIsReplacedForTheNextRequest) {
  ASSERT_TRUE(scan_tokens().data.has_value());
  auto children = children_of_this_process();
  ASSERT_EQ(children.size(), 1u);
  ASSERT_EQ(::kill(children[0], SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return process_state(children[0]) == 'Z'; }));

  StderrCapture capture;
  auto certificates = list_certificates();
  auto warnings = capture.warnings();
  ASSERT_TRUE(certificates.data.has_value()) << ::testing::PrintToString(certificates.errors);
  EXPECT_FALSE(certificates.data->empty());
  EXPECT_THAT(warnings, ElementsAre(HasSubstr("(deneme 1).")));
  auto now = children_of_this_process();
  ASSERT_EQ(now.size(), 1u);
  // One retry warning; a single, different child now runs and has answered.
  EXPECT_NE(now[0], children[0]);
}

namespace {

// The real worker whose SoftHSM is put behind a driver that ends the child right after chosen
// calls (EndingDriver), the way a faulty vendor driver crashes.
class EndingDriverWorker : public RealWorkerClient {};

}  // namespace

TEST_F(EndingDriverWorker, AWrongPinReachesTheCardOnceWhenTheDriverEndsAfterTheLogin) {
  // The driver ends the child after C_Login, so the wrong PIN reaches the card; EndingDriver
  // records each C_Login result it sees.
  EndingDriver ending(box_, {{"C_Login", 100}});
  StderrCapture capture;
  auto result = sign_task_body(
      SignJob{fixture_.rsa().slot_id_text, "0000", std::vector<std::uint8_t>(32, 0x11), {}, {}});
  EXPECT_FALSE(result.data.has_value());
  EXPECT_THAT(result.errors, ElementsAre(StartsWith(kDiedPrefix)));
  EXPECT_THAT(ending.results("C_Login"), ElementsAre("0xA0"));  // CKR_PIN_INCORRECT, once
  // The warning shows the sign request was not sent again after the child ended.
  EXPECT_THAT(capture.warnings(), ElementsAre(HasSubstr("yeniden gönderilmiyor")));
}

TEST_F(EndingDriverWorker, AListingWhoseChildEndsIsAnsweredByTheRetry) {
  // The first child ends after C_GetSlotList. A listing carries no PIN, so it is retried, and the
  // new child answers with the RSA slot.
  EndingDriver ending(box_, {{"C_GetSlotList", 1}});
  StderrCapture capture;
  auto certificates = list_certificates();
  ASSERT_TRUE(certificates.data.has_value()) << ::testing::PrintToString(certificates.errors);
  std::vector<std::string> slots;
  for (const auto& certificate : *certificates.data) slots.push_back(certificate.slot_id);
  EXPECT_THAT(slots, ::testing::Contains(fixture_.rsa().slot_id_text));
  EXPECT_THAT(capture.warnings(), ElementsAre(HasSubstr("(deneme 1).")));
}
