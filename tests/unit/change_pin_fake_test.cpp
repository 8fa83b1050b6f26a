// PIN change against the fake driver, for the answers SoftHSM cannot be made to give.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/pkcs11/error.hpp"
#include "sign_lib/sign/change_pin.hpp"
#include "support/fake_drivers.hpp"
#include "support/released_secrets.hpp"

namespace {

namespace sign = sign_lib::sign;
namespace pkcs11 = sign_lib::pkcs11;
using sign_lib::protocol::request::ChangePin;
using Json = nlohmann::json;

// One slot (id 1, PIN 1234).
Json one_slot() {
  // Builds one present token in slot 1 with user PIN "1234", which is why every request in these
  // tests names slot "1" and old PIN "1234"; the slot sits in a one-element "slots" array.
  Json slot = {{"id", 1},
               {"token_present", true},
               {"token", {{"label", "Sahte"}, {"serial", "1"}}},
               {"user_pin", "1234"}};
  return {{"slots", Json::array({slot})}};
}

// The fake driver with one slot whose answers are changed by `extra`.
class FakeDriverPinChange : public ::testing::Test {
 protected:
  pkcs11::LoadedModule load_fake(const std::string& name, const Json& extra) {
    Json config = one_slot();
    // update merges the top-level keys of `extra` into the config. A key such as "rv" or "missing"
    // is added beside "slots", while an `extra` that carried "slots" would replace the whole slot
    // list.
    config.update(extra);
    return fakes_.load(name, config);
  }

  FakeDrivers fakes_;
};

// Each forced C_SetPIN return value selects one sentence. 0x32 and 0xE0 share the device-removed
// sentence, and 0x6 has no sentence of its own, so it falls through to the generic text naming the
// code and the function.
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
    // A distinct module name per case keeps each case's calls log apart, so the search at the end
    // of the loop sees only this case's calls.
    const std::string name = std::string("set-pin-") + rv + ".so";
    // The "rv" key makes the fake answer C_SetPIN with the given code, after the login has
    // succeeded.
    std::vector<pkcs11::LoadedModule> modules = {load_fake(name, {{"rv", {{"C_SetPIN", rv}}}})};
    const ChangePin request{"1", "1234", "5678"};
    // Constructed before the call so that every PIN copy released during it is recorded. Three are
    // expected: the login copy and the two C_SetPIN copies.
    ReleasedSecrets secrets;
    auto result = sign::worker_change_pin(modules, request);
    EXPECT_FALSE(result.data.has_value());
    EXPECT_TRUE(result.messages.empty());
    EXPECT_EQ(result.errors, std::vector<std::string>{sentence});
    ASSERT_EQ(secrets.released().size(), 3u);
    for (const auto& bytes : secrets.released()) EXPECT_TRUE(ReleasedSecrets::all_zero(bytes));
    const auto log = fakes_.calls(name);
    // The search for C_Logout starts at C_SetPIN, so it proves the session is logged out after the
    // failed change, not merely at some point.
    const auto set_pin = std::find(log.begin(), log.end(), "C_SetPIN");
    ASSERT_NE(set_pin, log.end());
    EXPECT_NE(std::find(set_pin, log.end(), "C_Logout"), log.end());
  }
}

TEST_F(FakeDriverPinChange, DriverWithoutSetPinNamesTheCondition) {
  // "missing" leaves C_SetPIN out of the fake's function list. The worker still logs in, and then
  // logs out again, before reporting.
  std::vector<pkcs11::LoadedModule> modules = {load_fake("a.so", {{"missing", {"C_SetPIN"}}})};
  auto result = sign::worker_change_pin(modules, ChangePin{"1", "1234", "5678"});
  EXPECT_TRUE(result.messages.empty());
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0], "PIN değiştirilemedi: " + pkcs11::Error::missing("C_SetPIN").text());
  // The error describes the condition without naming the function.
  EXPECT_EQ(result.errors[0].find("C_SetPIN"), std::string::npos);
  const auto log = fakes_.calls("a.so");
  EXPECT_NE(std::find(log.begin(), log.end(), "C_Logout"), log.end());
}

TEST_F(FakeDriverPinChange, LockedPinIsAnsweredByTheLoginStep) {
  Json locked = one_slot();
  // A locked PIN makes the login refuse. The lookup's "found" line therefore stays in messages,
  // unlike the C_SetPIN failures whose messages are empty, and C_SetPIN is never reached.
  locked["slots"][0]["pin_locked"] = true;
  std::vector<pkcs11::LoadedModule> modules = {fakes_.load("a.so", locked)};
  auto result = sign::worker_change_pin(modules, ChangePin{"1", "1234", "5678"});
  EXPECT_EQ(result.messages,
            std::vector<std::string>{"Slot 1 " + modules[0].path + " içinde bulundu"});
  EXPECT_EQ(result.errors,
            std::vector<std::string>{
                "E-imza PIN kodunuz bloke olmuştur. Lütfen PUK kodu ile kilidi açınız."});
  const auto log = fakes_.calls("a.so");
  EXPECT_EQ(std::find(log.begin(), log.end(), "C_SetPIN"), log.end());
}

}  // namespace
