// The worker child's request loop, driven through the real executable.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/softhsm_fixture.hpp"
#include "support/test_env.hpp"
#include "support/worker_sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::write_file_text;

constexpr const char* kParseFailure = "Worker isteği ayrıştırılamadı: ";
constexpr const char* kClosingText =
    "Hiçbir PKCS#11 sürücüsü yüklenemedi. lib/ klasöründeki .so dosyaları "
    "yüklenemedi/başlatılamadı. Akıllı kart sürücülerinin uygulama dizinindeki lib/ klasörüne "
    "kurulduğundan emin olun.";

// Everything the child logged: the log file, and standard error where no collector ran.
std::string logged(const WorkerSandbox& box, const WorkerRun& run) {
  // The log file comes first and standard error follows, so a message written to both places is
  // found once by find but counted twice by count_of.
  return box.app_trace_log() + run.process.err;
}

int count_of(const std::string& text, const std::string& needle) {
  int count = 0;
  // The search restarts one character after each match, so overlapping matches all count: "aa" in
  // "aaa" gives 2.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

fs::path sandbox_lib(const WorkerSandbox& box) {
  // canonical resolves links so the path matches the one the child reports from its own location.
  // It throws if the executable is missing.
  return fs::canonical(box.exe_path()).parent_path() / "lib";
}

// The fake driver appends to calls.log when it is used. If the file is still absent after the run,
// no driver was loaded.
TEST(WorkerLoop, PingAnswersPongWithoutOpeningAnyDriver) {
  WorkerSandbox box;
  TempDir work;
  box.add_driver(test_env::fakes_dir() / "libfake_pkcs11.so", "fake.so");
  const auto calls = work.path() / "calls.log";
  write_file_text(work.path() / "fake.json", json{{"calls_log", calls.string()}}.dump());
  box.set_fake_config(work.path() / "fake.json");

  auto run = box.run_worker({R"({"op":"ping"})"});
  EXPECT_EQ(run.exit_code, 0) << run.process.describe();
  EXPECT_EQ(run.lines, std::vector<std::string>{R"({"result":"pong"})"});
  EXPECT_FALSE(fs::exists(calls)) << "a ping must not load drivers";
  auto log = logged(box, run);
  EXPECT_NE(log.find("[WORKER] İstek: ping"), std::string::npos) << log;
  EXPECT_EQ(log.find("[PKCS11] Global tarama"), std::string::npos) << log;
}

TEST(WorkerLoop, LineEndsAndBlankLines) {
  WorkerSandbox box;
  // One line each of CRLF, a bare LF, tabs and spaces, a lone CRLF, and a ping padded with spaces.
  // Only the two pings may produce answers.
  auto run = box.run_worker(
      {"{\"op\":\"ping\"}\r\n", "\n", "   \t \n", "\r\n", "  {\"op\":\"ping\"}  \n"});
  EXPECT_EQ(run.exit_code, 0) << run.process.describe();
  // A lone "\r" line trims to nothing as well: two requests, two answers, nothing for the rest.
  EXPECT_EQ(run.lines, (std::vector<std::string>{R"({"result":"pong"})", R"({"result":"pong"})"}));
  auto log = logged(box, run);
  // Exactly two requests are accepted and no line is reported as unparsable. This shows blank
  // lines are skipped rather than rejected.
  EXPECT_EQ(count_of(log, "[WORKER] İstek: "), 2) << log;
  EXPECT_EQ(count_of(log, "ayrıştırılamadı"), 0) << log;
}

TEST(WorkerLoop, LastLineWithoutLineFeedIsHandled) {
  WorkerSandbox box;
  // The child is started directly rather than through run_worker, so the request can be sent with
  // no trailing line feed.
  auto child = box.start({"--pkcs11-worker"});
  child->write_stdin(R"({"op":"ping"})");
  // Closing stdin makes end of file the only terminator of the request. The pong shows the
  // unterminated final line is still handled.
  child->close_stdin();
  EXPECT_EQ(child->read_line(std::chrono::seconds(20)),
            std::optional<std::string>(R"({"result":"pong"})"));
  ASSERT_TRUE(child->wait(std::chrono::seconds(20)));
  EXPECT_EQ(child->result().exit_code, 0);
}

TEST(WorkerLoop, UnreadableLinesGetTheTokensParseFailure) {
  // Cases are broken JSON, an unknown op, text after the object, a missing op, a numeric slot_id
  // and a change_pin without new_pin. Each must be rejected the same way.
  const std::vector<std::string> lines = {
      "not json",
      "[1, 2",
      R"({"op":"frobnicate"})",
      R"({"op":"ping"} trailing)",
      R"({"slot_id":"1"})",
      // meant as signing and PIN-change requests, but unreadable
      R"({"op":"sign","slot_id":1,"pin":"1234","hash_hex":"00"})",
      R"({"op":"change_pin","slot_id":"1","old_pin":"1234"})",
  };
  WorkerSandbox box;
  auto run = box.run_worker(lines);
  EXPECT_EQ(run.exit_code, 0) << run.process.describe();
  // This is an ASSERT, so the indexing into run.lines below cannot go out of range.
  ASSERT_EQ(run.lines.size(), lines.size()) << run.process.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    auto answer = json::parse(run.lines[i]);
    // Whatever op the line appeared to ask for, a parse failure is always answered as a tokens
    // result with null data.
    EXPECT_EQ(answer.at("result"), "tokens");
    EXPECT_TRUE(answer.at("data").is_null());
    EXPECT_EQ(answer.at("messages"), json::array());
    ASSERT_EQ(answer.at("errors").size(), 1u);
    const std::string error = answer.at("errors")[0];
    // rfind with start 0 returns 0 only when the error begins with kParseFailure, which makes it a
    // prefix check.
    EXPECT_EQ(error.rfind(kParseFailure, 0), 0u) << error;
    EXPECT_GT(error.size(), std::string(kParseFailure).size()) << "the reader's message is missing";
  }
  auto log = logged(box, run);
  // Every rejected line is logged once as a parse failure, and none is logged as an accepted
  // request.
  EXPECT_EQ(count_of(log, "[WORKER] İstek ayrıştırılamadı: "), static_cast<int>(lines.size()));
  EXPECT_EQ(count_of(log, "[WORKER] İstek: "), 0) << log;
}

TEST(WorkerLoop, InvalidUtf8EndsTheChild) {
  WorkerSandbox box;
  // The middle line holds a 0xFF byte, which is not valid UTF-8. The first ping is answered,
  // reading stops at the bad line, and the third ping never gets an answer. The exit code is still
  // 0.
  auto run = box.run_worker({R"({"op":"ping"})", "{\"op\":\"p\xffing\"}", R"({"op":"ping"})"});
  EXPECT_EQ(run.exit_code, 0) << run.process.describe();
  EXPECT_EQ(run.lines, std::vector<std::string>{R"({"result":"pong"})"});
  auto log = logged(box, run);
  EXPECT_NE(log.find("[WORKER] stdin okunamadı, çıkılıyor: "), std::string::npos) << log;
  // The read-failure message must appear instead of the normal end-of-input message, never
  // alongside it.
  EXPECT_EQ(log.find("stdin kapandı"), std::string::npos) << log;
}

TEST(WorkerLoop, ClosedInputEndsTheChildQuietly) {
  WorkerSandbox box;
  // With no lines, stdin is at end of file right away, so only the start and close messages
  // appear.
  auto run = box.run_worker({});
  EXPECT_EQ(run.exit_code, 0) << run.process.describe();
  EXPECT_TRUE(run.lines.empty()) << run.process.out;
  auto log = logged(box, run);
  EXPECT_NE(log.find("[WORKER] PKCS#11 worker süreci başladı (pid "), std::string::npos) << log;
  EXPECT_NE(log.find("[WORKER] stdin kapandı, worker çıkıyor."), std::string::npos) << log;
}

TEST(WorkerLoop, StandardInputThatCannotBeRead) {
  struct Case {
    const char* redirect;
    const char* expected_line;
  };
  const Case cases[] = {
      // A closed descriptor reads as end of input.
      {"<&-", "[WORKER] stdin kapandı, worker çıkıyor."},
      // A directory fails every read.
      {"</", "[WORKER] stdin okunamadı, çıkılıyor: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirect);
    WorkerSandbox box;
    // sh passes the executable path as $0 and exec replaces the shell, so the redirection applies
    // to the worker itself.
    auto result =
        run_process({"/bin/sh", "-c", std::string("exec \"$0\" --pkcs11-worker ") + c.redirect,
                     box.exe_path().string()},
                    box.environment());
    EXPECT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    // run_process returns no WorkerRun, so logged() cannot be used and the two sources are joined
    // here directly.
    auto log = box.app_trace_log() + result.err;
    EXPECT_NE(log.find(c.expected_line), std::string::npos) << log;
  }
}

TEST(WorkerLoop, OperationsWithoutDriversAnswerWithTheScanTexts) {
  struct Case {
    const char* name;
    bool make_lib;
  };
  const std::vector<std::pair<std::string, std::string>> ops = {
      {R"({"op":"scan_tokens"})", "tokens"},
      {R"({"op":"list_certificates"})", "certificates"},
      {R"({"op":"change_pin","slot_id":"1","old_pin":"1111","new_pin":"2222"})", "pin_changed"},
  };
  // A missing lib/ folder and an empty one yield different first errors. Both end with
  // kClosingText.
  for (const Case& c : {Case{"missing lib", false}, Case{"empty lib", true}}) {
    SCOPED_TRACE(c.name);
    WorkerSandbox box;
    box.remove_lib_dir();
    if (c.make_lib) fs::create_directories(box.lib_dir());
    // The path comes from the executable rather than from lib/ itself, so it can be computed even
    // when lib/ does not exist.
    const auto lib = sandbox_lib(box).string();
    std::vector<std::string> expected;
    if (c.make_lib) {
      expected = {"lib/ klasöründe .so uzantılı hiçbir dosya bulunamadı (aranan yol: " + lib + ").",
                  kClosingText};
    } else {
      // When the folder is missing, the operating system's read error text is embedded between the
      // path and the installation hint.
      expected = {"lib/ klasörü okunamadı (" + lib +
                      "): No such file or directory (os error 2). Akıllı kart sürücülerinin "
                      "uygulama dizinindeki lib/ klasörüne kurulduğundan emin olun.",
                  kClosingText};
    }
    std::vector<std::string> requests;
    for (const auto& op : ops) requests.push_back(op.first);
    auto run = box.run_worker(requests);
    EXPECT_EQ(run.exit_code, 0) << run.process.describe();
    ASSERT_EQ(run.lines.size(), ops.size()) << run.process.out;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      auto answer = json::parse(run.lines[i]);
      EXPECT_EQ(answer.at("result"), ops[i].second);
      EXPECT_TRUE(answer.at("data").is_null());
      EXPECT_EQ(answer.at("messages"), json::array());
      // All three ops carry the same two errors, whatever result kind they report.
      EXPECT_EQ(answer.at("errors"), json(expected));
    }
  }
}

// Drivers share the child's standard output: what they print (without a line end, or a whole
// line that looks like an answer) lands in the log, and every answer stays whole and in step.
TEST(WorkerLoop, DriverOutputNeverReachesTheAnswers) {
  WorkerSandbox box;
  TempDir work;
  box.add_driver(test_env::fakes_dir() / "libfake_pkcs11.so", "glued.so");
  box.add_driver(test_env::fakes_dir() / "libfake_pkcs11.so", "stray.so");
  write_file_text(work.path() / "glued.so.json", json{{"stdout_noise", "vendor-glue"}}.dump());
  // stray.so prints a complete line shaped like a ping answer. If it reached the answer stream,
  // the answers below would be shifted by one line.
  write_file_text(work.path() / "stray.so.json",
                  json{{"stdout_noise", "{\"result\":\"pong\"}\n"}}.dump());
  box.set_fake_config_dir(work.path());

  auto run = box.run_worker(
      {R"({"op":"scan_tokens"})", R"({"op":"ping"})", R"({"op":"list_certificates"})"});
  EXPECT_EQ(run.exit_code, 0) << run.process.describe();
  ASSERT_EQ(run.lines.size(), 3u) << run.process.out;
  EXPECT_EQ(json::parse(run.lines[0]).at("result"), "tokens");
  // An exact match on the second line shows the pong belongs to the ping request, not to a
  // driver's noise.
  EXPECT_EQ(run.lines[1], R"({"result":"pong"})");
  EXPECT_EQ(json::parse(run.lines[2]).at("result"), "certificates");
  auto log = logged(box, run);
  // scan_tokens and list_certificates each load glued.so once, so its text appears twice.
  EXPECT_EQ(count_of(log, "vendor-glue"), 2) << log;  // one per scan
}

TEST(WorkerLoop, SoftHsmTokensAndCertificates) {
  SoftHsmFixture fx;
  WorkerSandbox box;
  const auto driver = box.add_driver(SoftHsmFixture::kModule, "libsofthsm2.so");
  box.set_softhsm_conf(fx.conf_path());
  auto run = box.run_worker({R"({"op":"scan_tokens"})", R"({"op":"list_certificates"})"});
  EXPECT_EQ(run.exit_code, 0) << run.process.describe();
  ASSERT_EQ(run.lines.size(), 2u) << run.process.out;
  // The expected dll_path is the canonical lib/ folder joined with the name the module was copied
  // under.
  const auto dll_path = (sandbox_lib(box) / "libsofthsm2.so").string();

  auto tokens = json::parse(run.lines[0]);
  EXPECT_EQ(tokens.at("result"), "tokens");
  EXPECT_EQ(tokens.at("errors"), json::array()) << tokens.dump();
  ASSERT_TRUE(tokens.at("data").is_array()) << tokens.dump();
  for (const auto& token : fx.tokens()) {
    SCOPED_TRACE(token.label);
    // Tokens are looked up by label rather than by position, so the order of the answer is not
    // tested.
    auto found = std::find_if(tokens["data"].begin(), tokens["data"].end(),
                              [&](const json& t) { return t.at("label") == token.label; });
    ASSERT_NE(found, tokens["data"].end()) << tokens.dump();
    EXPECT_EQ(found->at("slot_id"), token.slot_id_text);
    EXPECT_EQ(found->at("dll_path"), dll_path);
  }

  auto certificates = json::parse(run.lines[1]);
  EXPECT_EQ(certificates.at("result"), "certificates");
  ASSERT_TRUE(certificates.at("data").is_array()) << certificates.dump();
  // Exactly one certificate is expected per fixture token, matched to it by slot_id_text.
  EXPECT_EQ(certificates["data"].size(), fx.tokens().size()) << certificates.dump();
  for (const auto& token : fx.tokens()) {
    SCOPED_TRACE(token.label);
    auto found = std::find_if(certificates["data"].begin(), certificates["data"].end(),
                              [&](const json& c) { return c.at("slot_id") == token.slot_id_text; });
    ASSERT_NE(found, certificates["data"].end()) << certificates.dump();
    EXPECT_EQ(found->at("label"), token.cert_label);
    EXPECT_EQ(found->at("key_type"), token.key_type);
  }
}

TEST(WorkerLoop, RequestFieldsNeverReachTheLog) {
  SoftHsmFixture fx;
  WorkerSandbox box;
  box.add_driver(SoftHsmFixture::kModule, "libsofthsm2.so");
  box.set_softhsm_conf(fx.conf_path());
  // Each value is distinctive, so finding it anywhere in the log or output means a request field
  // leaked.
  const std::string pin = "PIN-97531-GIZLI";
  const std::string new_pin = "YENI-86420-GIZLI";
  const std::string hash = "c0ffee0ddba11deadbeefcafe5eed5c0ffee0ddba11deadbeefcafe5eed5abcd";
  const std::string certificate = "SERTIFIKA-MIIBxyz-ISARETI";
  json sign = {
      {"op", "sign"},     {"slot_id", fx.rsa().slot_id_text}, {"pin", pin},
      {"hash_hex", hash}, {"certificate", certificate},       {"uuid", "UUID-4242-ISARET"}};
  json change = {{"op", "change_pin"},
                 {"slot_id", fx.rsa().slot_id_text},
                 {"old_pin", pin},
                 {"new_pin", new_pin}};
  // Unreadable requests: the reader's message must not quote the line either.
  const std::string numeric_pin = "975319753";
  // Inserting " x" before the closing brace makes the line invalid JSON while the PIN stays inside
  // it. The reader's error must still not quote it.
  const std::string broken_sign = sign.dump().insert(sign.dump().size() - 1, " x");
  const std::string numeric_sign =
      R"({"op":"sign","slot_id":"1","pin":)" + numeric_pin + R"(,"hash_hex":")" + hash + R"("})";
  auto run = box.run_worker({sign.dump(), change.dump(), broken_sign, numeric_sign});
  EXPECT_EQ(run.exit_code, 0) << run.process.describe();
  ASSERT_EQ(run.lines.size(), 4u) << run.process.out;
  auto log = logged(box, run);
  EXPECT_NE(log.find("[WORKER] İstek: sign"), std::string::npos) << log;
  EXPECT_NE(log.find("[WORKER] İstek: change_pin"), std::string::npos) << log;
  for (const auto& secret : {pin, new_pin, numeric_pin, hash, certificate}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " was logged:\n" << log;
  }
  // Standard output is checked only for the three PINs. The hash and the certificate are checked
  // only in the log.
  for (const auto& secret : {pin, new_pin, numeric_pin}) {
    EXPECT_EQ(run.process.out.find(secret), std::string::npos) << run.process.out;
  }
}

}  // namespace
