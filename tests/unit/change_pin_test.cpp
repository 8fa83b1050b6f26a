// PIN change against SoftHSM (real C_SetPIN) and against the fake driver for the answers
// SoftHSM cannot be made to give.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sign_lib/common/secret_text.hpp"
#include "sign_lib/pkcs11/binding.hpp"
#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/sign/change_pin.hpp"
#include "sign_lib/sign/login.hpp"
#include "support/in_process_driver.hpp"
#include "support/softhsm_fixture.hpp"
#include "support/test_env.hpp"
#include "support/worker_sandbox.hpp"

namespace {

namespace sign = sign_lib::sign;
namespace pkcs11 = sign_lib::pkcs11;
using Bytes = std::vector<std::uint8_t>;
using sign_lib::protocol::request::ChangePin;
using Json = nlohmann::json;

// Login's sentence for a wrong PIN. It differs from the "eski PIN" sentence that appears when
// C_SetPIN itself refuses the old PIN.
const std::string kWrongPin =
    "Girdiğiniz PIN (şifre) hatalı. Lütfen kontrol edip tekrar deneyiniz.";

using test_support::load_driver_in_process;

// The observer is a plain function pointer and cannot capture, so this global carries the
// collector. While it is null, record_release drops what it is given.
std::vector<Bytes>* released_secrets = nullptr;
void record_release(const unsigned char* data, std::size_t size) {
  // Copies the bytes as they are at release. Tests then check those copies are all zero, meaning
  // the buffer was cleared before release.
  if (released_secrets != nullptr) released_secrets->emplace_back(data, data + size);
}

// Collects every PIN copy released while it lives.
class ReleasedSecrets {
 public:
  // Instances do not nest: a second one would redirect the global to its own vector, and the first
  // one's destructor would then remove the observer for both.
  ReleasedSecrets() {
    released_secrets = &released_;
    sign_lib::SecretText::set_release_observer(record_release);
  }
  // The observer is removed before the pointer is cleared.
  ~ReleasedSecrets() {
    sign_lib::SecretText::set_release_observer(nullptr);
    released_secrets = nullptr;
  }
  const std::vector<Bytes>& released() const { return released_; }

 private:
  std::vector<Bytes> released_;
};

// An empty vector counts as all zero, since std::all_of over an empty range is true.
bool all_zero(const Bytes& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

class SoftHsmPinChange : public ::testing::Test {
 protected:
  // The configuration is exported before the SoftHSM module is loaded in process, so the loaded
  // module sees the fixture's tokens.
  void SetUp() override {
    fixture_.export_conf();
    modules_ = {load_driver_in_process(SoftHsmFixture::kModule)};
  }
  // The lookup's message is "Slot <id> <module path> içinde bulundu". It stays in messages only
  // when the failure comes after the lookup, at the login step.
  std::string found(const SoftHsmToken& token) const {
    return "Slot " + token.slot_id_text + " " + SoftHsmFixture::kModule + " içinde bulundu";
  }

  SoftHsmFixture fixture_;
  std::vector<pkcs11::LoadedModule> modules_;
};

TEST_F(SoftHsmPinChange, NewPinReplacesTheOldOne) {
  const auto& token = fixture_.ec();
  const ChangePin request{token.slot_id_text, token.pin, "4821"};
  ReleasedSecrets secrets;
  auto result = sign::worker_change_pin(modules_, request);
  EXPECT_FALSE(result.data.has_value());
  // On success, messages hold only the success sentence, without the lookup's found line.
  EXPECT_EQ(result.messages, std::vector<std::string>{"PIN başarıyla değiştirildi."});
  EXPECT_TRUE(result.errors.empty());
  // The login copy, then the two C_SetPIN copies; all zero when released.
  ASSERT_EQ(secrets.released().size(), 3u);
  for (const auto& bytes : secrets.released()) EXPECT_TRUE(all_zero(bytes));

  // The change is proved both ways: the old PIN is now refused with login's wrong-PIN sentence,
  // and the new one logs in.
  auto old_login = sign::open_session_and_login(modules_, token.slot_id_text, token.pin);
  EXPECT_FALSE(old_login.data.has_value());
  EXPECT_EQ(old_login.errors, std::vector<std::string>{kWrongPin});
  auto new_login = sign::open_session_and_login(modules_, token.slot_id_text, "4821");
  EXPECT_TRUE(new_login.data.has_value()) << ::testing::PrintToString(new_login.errors);
}

TEST_F(SoftHsmPinChange, WrongOldPinIsAnsweredByTheLoginStep) {
  const auto& token = fixture_.rsa();
  // The wrong old PIN "1111" is refused at login, before C_SetPIN, so the token's PIN is left as
  // it was, which the last check confirms.
  auto result = sign::worker_change_pin(modules_, ChangePin{token.slot_id_text, "1111", "4821"});
  EXPECT_FALSE(result.data.has_value());
  EXPECT_EQ(result.messages, std::vector<std::string>{found(token)});
  EXPECT_EQ(result.errors, std::vector<std::string>{kWrongPin});
  EXPECT_TRUE(
      sign::open_session_and_login(modules_, token.slot_id_text, token.pin).data.has_value());
}

TEST_F(SoftHsmPinChange, PinTheTokenRefusesGivesTheLengthSentenceAndZeroedCopies) {
  const auto& token = fixture_.rsa();
  // SoftHSM accepts 4 to 255 bytes.
  const ChangePin request{token.slot_id_text, token.pin, "12"};
  ReleasedSecrets secrets;
  auto result = sign::worker_change_pin(modules_, request);
  EXPECT_FALSE(result.data.has_value());
  EXPECT_TRUE(result.messages.empty());
  EXPECT_EQ(result.errors,
            std::vector<std::string>{"Yeni PIN uzunluğu kartınız tarafından kabul edilmedi. "
                                     "Lütfen farklı bir PIN deneyiniz."});
  ASSERT_EQ(secrets.released().size(), 3u);
  for (const auto& bytes : secrets.released()) EXPECT_TRUE(all_zero(bytes));
  EXPECT_TRUE(
      sign::open_session_and_login(modules_, token.slot_id_text, token.pin).data.has_value());
}

TEST_F(SoftHsmPinChange, UnknownSlotIsAnsweredByTheLookup) {
  // No loaded module has a slot "777", so the lookup fails before any login and adds no found
  // line.
  auto result = sign::worker_change_pin(modules_, ChangePin{"777", "1234", "4321"});
  EXPECT_TRUE(result.messages.empty());
  EXPECT_EQ(result.errors,
            std::vector<std::string>{"E-imza ile uyumlu herhangi bir kütüphane bulunamadı"});
}

// The fake driver: one slot (id 1, PIN 1234) whose C_SetPIN answers as configured.
class FakeDriverPinChange : public ::testing::Test {
 protected:
  // Unset after each test so that a later load does not pick up this test's fake.json.
  void TearDown() override { ::unsetenv("FAKE_PKCS11_CONFIG"); }
  // Writes the config to fake.json in the temp folder, points FAKE_PKCS11_CONFIG at it and loads
  // the fake library. calls_log is set before update, so `extra` could override it.
  pkcs11::LoadedModule load_fake(Json extra) {
    Json slot = Json::object();
    slot["id"] = 1;
    slot["token_present"] = true;
    slot["token"] = {{"label", "Sahte"}, {"serial", "1"}};
    slot["user_pin"] = "1234";
    Json config = Json::object();
    config["calls_log"] = (dir_.path() / "calls.log").string();
    config["slots"] = Json::array({slot});
    config.update(extra);
    const auto file = dir_.path() / "fake.json";
    test_support::write_file_text(file, config.dump());
    ::setenv("FAKE_PKCS11_CONFIG", file.c_str(), 1);
    return load_driver_in_process((test_env::fakes_dir() / "libfake_pkcs11.so").string());
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> names;
    for (const auto& line :
         test_support::split_lines(test_support::read_file_text(dir_.path() / "calls.log"))) {
      // Keeps the first word of each log line, the function name. A line without a space is kept
      // whole, because find returns npos and substr then takes everything.
      names.push_back(line.substr(0, line.find(' ')));
    }
    return names;
  }

  TempDir dir_{"inkwarden-pin-fake"};
};

TEST_F(FakeDriverPinChange, SetPinFailuresSelectTheirSentence) {
  const std::string removed =
      "İşlem sırasında e-imza cihazı çıkarıldı. Lütfen cihazı takıp tekrar deneyiniz.";
  const std::pair<const char*, std::string> cases[] = {
      {"0xA0", "Girdiğiniz eski PIN (şifre) hatalı. Lütfen kontrol edip tekrar deneyiniz."},
      {"0xA4", "E-imza PIN kodunuz bloke olmuştur. Lütfen PUK kodu ile kilidi açınız."},
      {"0xA2",
       "Yeni PIN uzunluğu kartınız tarafından kabul edilmedi. Lütfen farklı bir PIN deneyiniz."},
      {"0x32", removed},
      {"0xE0", removed},
      {"0x6", "PIN değiştirilemedi: FunctionFailed (CKR_FUNCTION_FAILED) in C_SetPIN"},
  };
  for (const auto& [rv, sentence] : cases) {
    SCOPED_TRACE(rv);
    // Clears the previous case's log so that the search below sees only this case's calls.
    // Removing a file that is absent returns false and does not throw.
    std::filesystem::remove(dir_.path() / "calls.log");
    std::vector<pkcs11::LoadedModule> modules = {load_fake({{"rv", {{"C_SetPIN", rv}}}})};
    const ChangePin request{"1", "1234", "5678"};
    ReleasedSecrets secrets;
    auto result = sign::worker_change_pin(modules, request);
    EXPECT_FALSE(result.data.has_value());
    EXPECT_TRUE(result.messages.empty());
    EXPECT_EQ(result.errors, std::vector<std::string>{sentence});
    ASSERT_EQ(secrets.released().size(), 3u);
    for (const auto& bytes : secrets.released()) EXPECT_TRUE(all_zero(bytes));
    const auto log = calls();
    const auto set_pin = std::find(log.begin(), log.end(), "C_SetPIN");
    ASSERT_NE(set_pin, log.end());
    EXPECT_NE(std::find(set_pin, log.end(), "C_Logout"), log.end());
  }
}

TEST_F(FakeDriverPinChange, DriverWithoutSetPinNamesTheCondition) {
  std::vector<pkcs11::LoadedModule> modules = {load_fake({{"missing", {"C_SetPIN"}}})};
  auto result = sign::worker_change_pin(modules, ChangePin{"1", "1234", "5678"});
  EXPECT_TRUE(result.messages.empty());
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0], "PIN değiştirilemedi: " + pkcs11::Error::missing("C_SetPIN").text());
  EXPECT_EQ(result.errors[0].find("C_SetPIN"), std::string::npos);
  const auto log = calls();
  EXPECT_NE(std::find(log.begin(), log.end(), "C_Logout"), log.end());
}

TEST_F(FakeDriverPinChange, LockedPinIsAnsweredByTheLoginStep) {
  std::vector<pkcs11::LoadedModule> modules = {load_fake(Json::object())};
  // The fake.json written by the first load is edited to lock slot 1's PIN. The module is then
  // loaded again from the same path, so the worker runs against the locked slot.
  Json config = Json::parse(test_support::read_file_text(dir_.path() / "fake.json"));
  config["slots"][0]["pin_locked"] = true;
  test_support::write_file_text(dir_.path() / "fake.json", config.dump());
  modules = {load_driver_in_process(modules[0].path)};
  auto result = sign::worker_change_pin(modules, ChangePin{"1", "1234", "5678"});
  EXPECT_EQ(result.messages,
            std::vector<std::string>{"Slot 1 " + modules[0].path + " içinde bulundu"});
  EXPECT_EQ(result.errors,
            std::vector<std::string>{
                "E-imza PIN kodunuz bloke olmuştur. Lütfen PUK kodu ile kilidi açınız."});
  const auto log = calls();
  EXPECT_EQ(std::find(log.begin(), log.end(), "C_SetPIN"), log.end());
}

// Through the built worker: the new PIN works for the next request, the old one no longer does,
// and neither reaches the log or the standard streams.
TEST(WorkerProcessPinChange, ChangesThePinAndLogsNoPin) {
  SoftHsmFixture fx;
  WorkerSandbox box;
  box.add_driver(SoftHsmFixture::kModule, "softhsm2.so");
  box.set_softhsm_conf(fx.conf_path());
  const std::string old_pin = fx.ec().pin;
  const std::string new_pin = "Zt40mQe8";
  const std::string wrong_pin = "Hy71vBn2";
  // Serialises a request into the worker's input line. value() expects the writer to succeed.
  auto line = [](const ChangePin& request) {
    return std::string(sign_lib::protocol::write_request(request).value().view());
  };
  // Order matters. A wrong PIN fails first, then the old PIN is changed to new_pin, then the old
  // PIN must fail, and finally new_pin changes it back to old_pin.
  auto run = box.run_worker({
      line(ChangePin{fx.ec().slot_id_text, wrong_pin, "Pp00Pp00"}),
      line(ChangePin{fx.ec().slot_id_text, old_pin, new_pin}),
      line(ChangePin{fx.ec().slot_id_text, old_pin, "Rr11Rr11"}),
      line(ChangePin{fx.ec().slot_id_text, new_pin, old_pin}),
  });
  ASSERT_EQ(run.exit_code, 0) << run.process.describe() << run.process.err;
  ASSERT_EQ(run.lines.size(), 4u);
  // std::get throws if the response is not PinChanged, and EXPECT_TRUE has already recorded a
  // failed read.
  auto result_of = [](const std::string& text) {
    auto response = sign_lib::protocol::read_response(text);
    EXPECT_TRUE(response.ok()) << text;
    return std::get<sign_lib::protocol::response::PinChanged>(response.value()).result;
  };
  EXPECT_EQ(result_of(run.lines[0]).errors, std::vector<std::string>{kWrongPin});
  EXPECT_EQ(result_of(run.lines[1]).messages,
            std::vector<std::string>{"PIN başarıyla değiştirildi."});
  EXPECT_EQ(result_of(run.lines[2]).errors, std::vector<std::string>{kWrongPin});
  EXPECT_EQ(result_of(run.lines[3]).messages,
            std::vector<std::string>{"PIN başarıyla değiştirildi."});

  const std::string log = box.app_trace_log();
  // The log must show that a change_pin request was handled, yet none of the four PINs listed
  // below may appear in the log, stderr or stdout.
  ASSERT_NE(log.find("[WORKER] İstek: change_pin"), std::string::npos) << log;
  for (const std::string& pin :
       {new_pin, wrong_pin, std::string("Pp00Pp00"), std::string("Rr11Rr11")}) {
    EXPECT_EQ(log.find(pin), std::string::npos) << pin;
    EXPECT_EQ(run.process.err.find(pin), std::string::npos) << pin;
    EXPECT_EQ(run.process.out.find(pin), std::string::npos) << pin;
  }
}

}  // namespace
