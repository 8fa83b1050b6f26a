// Driver discovery and loading in the worker child, seen through its answers, its log and the
// fake driver's call logs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/fake_drivers.hpp"
#include "support/process.hpp"
#include "support/softhsm_fixture.hpp"
#include "support/test_env.hpp"
#include "support/worker_sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::write_file_text;

// The scan request line. The worker answers it with one JSON object holding data, messages and
// errors.
constexpr const char* kScan = R"({"op":"scan_tokens"})";
// Always the last error when no driver could be loaded, after the errors about the individual
// drivers.
constexpr const char* kClosingText =
    "Hiçbir PKCS#11 sürücüsü yüklenemedi. lib/ klasöründeki .so dosyaları "
    "yüklenemedi/başlatılamadı. Akıllı kart sürücülerinin uygulama dizinindeki lib/ klasörüne "
    "kurulduğundan emin olun.";
// Added to every smart-card-service error. It starts with a space so that it continues the
// sentence before it.
constexpr const char* kPcscAdvice =
    " Akıllı kart hizmetini (pcscd / Smart Card servisi) başlatıp tekrar deneyin.";

// Joins the trace log and the child's standard error, so a line is found whichever of the two it
// was written to.
std::string logged(const WorkerSandbox& box, const WorkerRun& run) {
  return box.app_trace_log() + run.process.err;
}

// The lib/ directory beside the resolved executable. The worker uses this path in its messages and
// in dll_path.
fs::path sandbox_lib(const WorkerSandbox& box) {
  return fs::canonical(box.exe_path()).parent_path() / "lib";
}

// rfind starting at position 0 can only match at the start, so this tests for a prefix.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Fake drivers put into a sandbox's lib/.
class SandboxDrivers {
 public:
  // Points the sandbox at the fakes' configuration directory, where each fake driver finds its
  // settings by its file name.
  explicit SandboxDrivers(WorkerSandbox& box) : box_(box) { box.set_fake_config_dir(fakes_.dir()); }

  // Writes the configuration before the driver file is copied in, so the driver already has it
  // when the worker loads it.
  void add(const char* variant, const std::string& name, json config = json::object()) {
    configure(name, std::move(config));
    box_.add_driver(FakeDrivers::variant(variant), name);
  }
  // Config for a driver that is put into lib/ some other way.
  void configure(const std::string& name, json config = json::object()) {
    fakes_.configure(name, std::move(config));
  }
  const fs::path& dir() const { return fakes_.dir(); }

  // The function names the driver saw, in order.
  std::vector<std::string> calls(const std::string& name) const { return fakes_.calls(name); }
  // A driver counts as loaded once it has recorded C_Initialize.
  bool was_loaded(const std::string& name) const {
    auto seen = calls(name);
    return std::find(seen.begin(), seen.end(), "C_Initialize") != seen.end();
  }
  // The first call after C_Initialize: the binding's entry point.
  std::string binding_call(const std::string& name) const {
    // Empty when C_Initialize was never called or nothing was called after it.
    auto seen = calls(name);
    auto init = std::find(seen.begin(), seen.end(), "C_Initialize");
    return init == seen.end() || init + 1 == seen.end() ? "" : *(init + 1);
  }

 private:
  WorkerSandbox& box_;
  FakeDrivers fakes_;
};

// Fake configuration with a single slot, id 1, that holds a token with the given label.
json slot_with_token(const std::string& label) {
  return {{"slots", {{{"id", 1}, {"token_present", true}, {"token", {{"label", label}}}}}}};
}

// The one answer of a single scan request.
json scan_once(WorkerSandbox& box, WorkerRun* out = nullptr) {
  // Runs a worker with a single scan request and expects exit 0 and exactly one answer line. With
  // no line it returns a null json. json::parse throws if the line is not JSON.
  auto run = box.run_worker({kScan});
  EXPECT_EQ(run.exit_code, 0) << run.process.describe();
  EXPECT_EQ(run.lines.size(), 1u) << run.process.out;
  json answer = run.lines.empty() ? json() : json::parse(run.lines.back());
  // Hands the run back when asked, so the caller can check the log and the streams.
  if (out != nullptr) *out = std::move(run);
  return answer;
}

// The extension is matched without regard to case (LIBA.SO, b.So). ".so" on its own is rejected
// but "..so" is taken. c.so.bak and d.dylib are rejected. A symlink to a real file counts, while a
// dangling link, a directory named x.so and README do not.
TEST(DriverScan, CandidatesByExtensionAndFileType) {
  WorkerSandbox box;
  SandboxDrivers drivers(box);
  TempDir outside;
  for (const char* name : {"LIBA.SO", "b.So", "c.so.bak", ".so", "d.dylib", "..so"}) {
    drivers.add("libfake_pkcs11.so", name);
  }
  // The link's target lives outside lib/, but its configuration and its call log are set up and
  // read back under the link's name, e.so.
  fs::copy_file(FakeDrivers::variant(), outside.path() / "target.so");
  drivers.configure("e.so");
  fs::create_symlink(outside.path() / "target.so", box.lib_dir() / "e.so");
  fs::create_symlink(outside.path() / "gone.so", box.lib_dir() / "dangling.so");
  fs::create_directories(box.lib_dir() / "x.so");
  write_file_text(box.lib_dir() / "README", "drivers go here\n");

  WorkerRun run;
  scan_once(box, &run);
  const std::set<std::string> expected = {"LIBA.SO", "b.So", "e.so", "..so"};
  for (const char* name :
       {"LIBA.SO", "b.So", "c.so.bak", ".so", "d.dylib", "e.so", "..so", "dangling.so"}) {
    EXPECT_EQ(drivers.was_loaded(name), expected.count(name) == 1) << name;
  }
  auto log = logged(box, run);
  const auto lib = sandbox_lib(box).string();
  // The scan announces lib/ by its full resolved path before it lists the candidates.
  EXPECT_NE(log.find("[PKCS11] lib/ klasöründeki tüm .so dosyaları taranıyor: " + lib),
            std::string::npos)
      << log;
  for (const auto& name : expected) {
    EXPECT_NE(log.find("[PKCS11] Aday sürücü bulundu: " + lib + "/" + name), std::string::npos)
        << name << "\n"
        << log;
  }
  // Rejected names never get a candidate line.
  EXPECT_EQ(log.find("Aday sürücü bulundu: " + lib + "/c.so.bak"), std::string::npos);
  EXPECT_EQ(log.find("Aday sürücü bulundu: " + lib + "/x.so"), std::string::npos);
}

// Without any candidate the answer has null data, no messages and two errors: the one naming the
// searched path, then the closing text.
TEST(DriverScan, FolderWithoutCandidates) {
  WorkerSandbox box;
  fs::create_directories(box.lib_dir() / "x.so");
  write_file_text(box.lib_dir() / "README", "drivers go here\n");
  auto answer = scan_once(box);
  EXPECT_TRUE(answer.at("data").is_null());
  EXPECT_EQ(answer.at("messages"), json::array());
  EXPECT_EQ(answer.at("errors"),
            json({"lib/ klasöründe .so uzantılı hiçbir dosya bulunamadı (aranan yol: " +
                      sandbox_lib(box).string() + ").",
                  kClosingText}));
}

TEST(DriverScan, DriversThatCannotBeLoaded) {
  // error is either the whole expected text or, when prefix_only is set, just its start, because
  // the dynamic loader supplies the rest.
  struct Case {
    const char* variant;  // nullptr: a file that is not a shared library
    const char* name;
    json config;
    std::string error;  // exact text, or the start of it when `prefix_only`
    bool prefix_only;
  };
  // The same 0x5 reads as "rv=0x5" after C_Initialize but as GeneralError (CKR_GENERAL_ERROR)
  // after C_GetInterface. 0x8000001A is shown as given. A missing C_Initialize is named as such,
  // and a missing function list or a file that is not a library becomes "yüklenemedi: " followed
  // by the loader's text.
  const std::vector<Case> cases = {
      {"libfake_pkcs11.so",
       "bad.so",
       {{"rv", {{"C_Initialize", "0x5"}}}},
       "bad.so C_Initialize başarısız oldu (rv=0x5)",
       false},
      {"libfake_pkcs11.so",
       "vendor.so",
       {{"rv", {{"C_Initialize", "0x8000001A"}}}},
       "vendor.so C_Initialize başarısız oldu (rv=0x8000001A)",
       false},
      {"libfake_pkcs11_noinit.so", "noinit.so", json::object(),
       "noinit.so C_Initialize sembolünü sağlamıyor (uyumsuz/bozuk sürücü): ", true},
      {"libfake_pkcs11_nolist.so", "nolist.so", json::object(), "nolist.so yüklenemedi: ", true},
      {"libfake_pkcs11_v3.so",
       "v3.so",
       {{"rv", {{"C_GetInterface", "0x5"}}}},
       "v3.so yüklenemedi: GeneralError (CKR_GENERAL_ERROR) in C_GetInterface",
       false},
      {"libfake_pkcs11.so",
       "list.so",
       {{"rv", {{"C_GetFunctionList", "0x6"}}}},
       "list.so yüklenemedi: FunctionFailed (CKR_FUNCTION_FAILED) in C_GetFunctionList",
       false},
      {nullptr, "broken.so", json::object(), "broken.so yüklenemedi: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs in a fresh sandbox, so no other driver can add to the errors.
    WorkerSandbox box;
    SandboxDrivers drivers(box);
    if (c.variant != nullptr) {
      drivers.add(c.variant, c.name, c.config);
    } else {
      fs::create_directories(box.lib_dir());
      write_file_text(box.lib_dir() / c.name, "not a shared library");
    }
    auto answer = scan_once(box);
    EXPECT_TRUE(answer.at("data").is_null()) << answer.dump();
    EXPECT_EQ(answer.at("messages"), json::array());
    // Exactly two errors: the failing driver's own error, then the closing text.
    ASSERT_EQ(answer.at("errors").size(), 2u) << answer.dump();
    const std::string error = answer["errors"][0];
    if (c.prefix_only) {
      EXPECT_TRUE(starts_with(error, c.error)) << error;
      // Something has to follow the prefix, which proves the loader's text was appended.
      EXPECT_GT(error.size(), c.error.size()) << "the loader's text is missing";
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(answer["errors"][1], kClosingText);
  }
}

// SoftHSM beside fake copies: one that reports "already initialised", one whose C_Initialize
// fails, one bound through the 3.0 interface.
struct MixedFolder {
  // Members are built in the order they are declared, so box exists before drivers binds to it.
  SoftHsmFixture fx;
  WorkerSandbox box;
  SandboxDrivers drivers{box};
  MixedFolder() {
    box.add_driver(SoftHsmFixture::kModule, "softhsm.so");
    box.set_softhsm_conf(fx.conf_path());
    drivers.add("libfake_pkcs11.so", "ok.so", slot_with_token("Fake OK"));
    json already = slot_with_token("Fake Already");
    // This result code is given as a number, while the others are given as hex text.
    already["rv"] = {{"C_Initialize", 0x191}};
    drivers.add("libfake_pkcs11.so", "already.so", already);
    json failing = slot_with_token("Fake Failing");
    failing["rv"] = {{"C_Initialize", "0x5"}};
    drivers.add("libfake_pkcs11.so", "failing.so", failing);
    drivers.add("libfake_pkcs11_v3.so", "v3.so", slot_with_token("Fake V3"));
  }
};

// ok.so and already.so are bound through C_GetFunctionList and v3.so through C_GetInterface. A
// C_Initialize that reports "already initialised" still leads to binding.
TEST(DriverScan, OneFailingDriverDoesNotStopTheOthers) {
  MixedFolder folder;
  scan_once(folder.box);
  EXPECT_EQ(folder.drivers.binding_call("ok.so"), "C_GetFunctionList");
  EXPECT_EQ(folder.drivers.binding_call("already.so"), "C_GetFunctionList");
  EXPECT_EQ(folder.drivers.binding_call("v3.so"), "C_GetInterface");
  // Initialise failed: never bound, never used.
  auto failing = folder.drivers.calls("failing.so");
  ASSERT_FALSE(failing.empty());
  // Its last recorded call is C_Initialize, so nothing was called on it after initialisation
  // failed.
  EXPECT_EQ(failing.back(), "C_Initialize");
}

// A multiset, so a label listed twice would show up as a difference. failing.so contributes no
// tokens.
TEST(DriverScan, TokensOfEveryLoadedDriver) {
  MixedFolder folder;
  auto answer = scan_once(folder.box);
  ASSERT_TRUE(answer.at("data").is_array()) << answer.dump();
  const auto lib = sandbox_lib(folder.box).string();
  std::multiset<std::string> seen;
  for (const auto& token : answer["data"]) {
    if (token.at("label") == "") continue;  // SoftHSM's free slot
    seen.insert(token.at("label").get<std::string>() + " @ " +
                token.at("dll_path").get<std::string>());
  }
  const std::multiset<std::string> expected = {
      "Imza RSA @ " + lib + "/softhsm.so", "Imza EC @ " + lib + "/softhsm.so",
      "Fake OK @ " + lib + "/ok.so", "Fake Already @ " + lib + "/already.so",
      "Fake V3 @ " + lib + "/v3.so"};
  EXPECT_EQ(seen, expected) << answer.dump();
}

// A file name that is not valid UTF-8 is still opened by its real name; only its display text
// carries the replacement character.
TEST(DriverScan, DriverNameThatIsNotUtf8) {
  // This fake reads its settings from a single file given to the sandbox, not from the directory
  // used by SandboxDrivers.
  WorkerSandbox box;
  TempDir work;
  box.add_driver(FakeDrivers::variant(), "\xFFx.so");
  write_file_text(work.path() / "fake.json", slot_with_token("Odd Name").dump());
  box.set_fake_config(work.path() / "fake.json");
  auto answer = scan_once(box);
  ASSERT_TRUE(answer.at("data").is_array()) << answer.dump();
  ASSERT_EQ(answer["data"].size(), 1u) << answer.dump();
  // The dll_path text has U+FFFD in place of the 0xFF byte.
  EXPECT_EQ(answer["data"][0].at("dll_path"), sandbox_lib(box).string() + "/\uFFFDx.so");
}

// The loader's message names the file with its raw bytes: it reaches the answer as valid UTF-8,
// so the answer is written at once (and the desktop side never waits out its deadline).
TEST(DriverScan, UnloadableDriverWithANameThatIsNotUtf8) {
  WorkerSandbox box;
  fs::create_directories(box.lib_dir());
  write_file_text(box.lib_dir() / "bad\xFF.so", "not a shared library");
  auto answer = scan_once(box);
  EXPECT_TRUE(answer.at("data").is_null()) << answer.dump();
  ASSERT_EQ(answer.at("errors").size(), 2u) << answer.dump();
  const std::string error = answer["errors"][0];
  // The file name at the start and the path inside the loader's text both show U+FFFD in place of
  // the raw byte.
  EXPECT_TRUE(starts_with(error, "bad\uFFFD.so yüklenemedi: ")) << error;
  EXPECT_NE(error.find("/bad\uFFFD.so"), std::string::npos) << "the loader's text: " << error;
  EXPECT_EQ(answer["errors"][1], kClosingText);
}

TEST(DriverScan, EveryScanResetsAndInitialisesAgain) {
  WorkerSandbox box;
  SandboxDrivers drivers(box);
  drivers.add("libfake_pkcs11.so", "a.so", slot_with_token("A"));
  // A scan, a ping, then a second scan, all in one worker child, give three answer lines.
  auto run = box.run_worker({kScan, R"({"op":"ping"})", kScan});
  EXPECT_EQ(run.exit_code, 0) << run.process.describe();
  ASSERT_EQ(run.lines.size(), 3u) << run.process.out;

  std::vector<std::string> lifecycle;
  for (const auto& call : drivers.calls("a.so")) {
    if (call == "C_Initialize" || call == "C_Finalize") lifecycle.push_back(call);
  }
  // The first scan's C_Finalize meets a driver that was never initialised; whether the fake
  // records it does not matter. The second scan must reset before it initialises, and nothing
  // is finalised when the child ends.
  ASSERT_GE(lifecycle.size(), 3u);
  // Exactly two C_Initialize calls, and the last three lifecycle calls are C_Initialize,
  // C_Finalize and C_Initialize.
  EXPECT_EQ(std::count(lifecycle.begin(), lifecycle.end(), "C_Initialize"), 2);
  EXPECT_EQ(std::vector<std::string>(lifecycle.end() - 3, lifecycle.end()),
            (std::vector<std::string>{"C_Initialize", "C_Finalize", "C_Initialize"}));
}

TEST(DriverScan, SmartCardServiceUnreachable) {
  SoftHsmFixture fx;
  WorkerSandbox box;
  box.add_driver(SoftHsmFixture::kModule, "softhsm.so");
  box.set_softhsm_conf(fx.conf_path());
  // Points the smart card client at a socket that does not exist, so the service cannot be reached
  // and the scan stops before lib/ is read.
  box.set_pcsclite_csock_name("/nonexistent");
  WorkerRun run;
  auto answer = scan_once(box, &run);
  EXPECT_TRUE(answer.at("data").is_null());
  EXPECT_EQ(answer.at("messages"), json::array());
  EXPECT_EQ(answer.at("errors"),
            json::array({std::string("Akıllı kart servisi çalışmıyor.") + kPcscAdvice}));
  auto log = logged(box, run);
  EXPECT_NE(log.find("[PKCS11][PCSC] Servis kullanılamıyor, sağlayıcı YÜKLENMEYECEK: Akıllı kart "
                     "servisi çalışmıyor. (kod: Some(2148532253))"),
            std::string::npos)
      << log;
  // No driver listing is started when the service check fails.
  EXPECT_EQ(log.find("lib/ klasöründeki"), std::string::npos) << "lib/ must not be listed";
}

TEST(DriverScan, SmartCardServiceResults) {
  struct Case {
    const char* result;
    const char* reason;  // nullptr: the service counts as available
    const char* code;
    std::vector<std::string> pcsc_calls;
  };
  // A result of 0 counts as available, and the context is released afterwards. 0x8010002E also
  // counts as available but has no release call. Every other result gives a reason, and the log
  // shows its decimal code: 0x8010006A appears as 2148532330. An unknown result names its hex code
  // in the reason.
  const std::vector<Case> cases = {
      {"0", nullptr, "", {"SCardEstablishContext", "SCardReleaseContext"}},
      {"0x8010002E", nullptr, "", {"SCardEstablishContext"}},
      {"0x8010001E",
       "Akıllı kart servisi durdurulmuş.",
       "Some(2148532254)",
       {"SCardEstablishContext"}},
      {"0x8010006A",
       "Akıllı kart servisine erişim yetkisi reddedildi.",
       "Some(2148532330)",
       {"SCardEstablishContext"}},
      {"0x801000AB",
       "Akıllı kart servisine bağlanılamadı (PCSC kodu 0x801000AB).",
       "Some(2148532395)",
       {"SCardEstablishContext"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    WorkerSandbox box;
    SandboxDrivers drivers(box);
    drivers.add("libfake_pkcs11.so", "a.so", slot_with_token("A"));
    // The fake smart card library is found first through LD_LIBRARY_PATH. FAKE_PCSC_RESULT sets
    // the result it returns and FAKE_PCSC_CALLS_LOG collects the calls it receives.
    box.prepend_ld_library_path(test_env::fakes_dir() / "pcsc");
    box.set_env("FAKE_PCSC_RESULT", c.result);
    const auto pcsc_log = drivers.dir() / "pcsc.calls";
    box.set_env("FAKE_PCSC_CALLS_LOG", pcsc_log);
    WorkerRun run;
    auto answer = scan_once(box, &run);

    std::vector<std::string> pcsc_calls;
    std::ifstream in(pcsc_log);
    for (std::string line; std::getline(in, line);) pcsc_calls.push_back(line);
    EXPECT_EQ(pcsc_calls, c.pcsc_calls);
    EXPECT_EQ(drivers.was_loaded("a.so"), c.reason == nullptr);
    // Cases with an available service end here, since there is no error to check.
    if (c.reason == nullptr) continue;
    EXPECT_TRUE(answer.at("data").is_null());
    EXPECT_EQ(answer.at("errors"), json::array({std::string(c.reason) + kPcscAdvice}));
    auto log = logged(box, run);
    EXPECT_NE(log.find(std::string("YÜKLENMEYECEK: ") + c.reason + " (kod: " + c.code + ")"),
              std::string::npos)
        << log;
  }
}

TEST(DriverScan, SmartCardLibraryThatCannotBeOpened) {
  WorkerSandbox box;
  SandboxDrivers drivers(box);
  drivers.add("libfake_pkcs11.so", "a.so");
  TempDir pcsc;
  // A file named like the smart card library is placed first on the search path but is not a
  // library, so opening it fails.
  write_file_text(pcsc.path() / "libpcsclite.so.1", "not a library");
  box.prepend_ld_library_path(pcsc.path());
  WorkerRun run;
  auto answer = scan_once(box, &run);
  ASSERT_EQ(answer.at("errors").size(), 1u) << answer.dump();
  const std::string error = answer["errors"][0];
  // The loader's text of the last attempt stands between the parentheses.
  const std::string start = "PCSC kütüphanesi bulunamadı (" + pcsc.path().string();
  EXPECT_TRUE(starts_with(error, start)) << error;
  // The error ends with the sentence about installing pcscd, followed by the usual advice.
  EXPECT_TRUE(error.ends_with(std::string("). Akıllı kart desteği için pcscd kurulu olmalı.") +
                              kPcscAdvice))
      << error;
  // When the smart card library cannot be opened, no PKCS#11 driver is loaded.
  EXPECT_FALSE(drivers.was_loaded("a.so"));
  // The log records "None" as the code because there is no smart card result code.
  EXPECT_NE(logged(box, run).find("(kod: None)"), std::string::npos);
}

TEST(DriverScan, SmartCardLibraryWithoutEstablishContext) {
  WorkerSandbox box;
  SandboxDrivers drivers(box);
  drivers.add("libfake_pkcs11.so", "a.so");
  // This library opens but does not export SCardEstablishContext.
  box.prepend_ld_library_path(test_env::fakes_dir() / "pcsc_nosymbol");
  WorkerRun run;
  auto answer = scan_once(box, &run);
  ASSERT_EQ(answer.at("errors").size(), 1u) << answer.dump();
  const std::string error = answer["errors"][0];
  const std::string start = "PCSC kütüphanesinde SCardEstablishContext bulunamadı: ";
  EXPECT_TRUE(starts_with(error, start)) << error;
  // The loader's text after the prefix names the missing symbol once more.
  EXPECT_NE(error.find("SCardEstablishContext", start.size()), std::string::npos)
      << "the loader's text is missing: " << error;
  EXPECT_TRUE(error.ends_with(kPcscAdvice)) << error;
  EXPECT_FALSE(drivers.was_loaded("a.so"));
  auto log = logged(box, run);
  EXPECT_NE(log.find("(kod: None)"), std::string::npos) << log;
}

}  // namespace
