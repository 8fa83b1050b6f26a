// PIN change against SoftHSM (real C_SetPIN), in process and through the built worker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sign_lib/common/secret_text.hpp"
#include "sign_lib/pkcs11/binding.hpp"
#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/sign/change_pin.hpp"
#include "sign_lib/sign/login.hpp"
#include "support/in_process_driver.hpp"
#include "support/released_secrets.hpp"
#include "support/softhsm_fixture.hpp"
#include "support/worker_sandbox.hpp"

namespace {

namespace sign = sign_lib::sign;
namespace pkcs11 = sign_lib::pkcs11;
using sign_lib::protocol::request::ChangePin;

// Whole sentence the login step returns when the token rejects the PIN. The in-process and worker
// tests both compare against it exactly, so any change to the wording must be made here too.
const std::string kWrongPin =
    "Girdiğiniz PIN (şifre) hatalı. Lütfen kontrol edip tekrar deneyiniz.";

using test_support::load_driver_in_process;

// Each test gets its own SoftHSM fixture, with its two tokens, and a driver list holding only the
// SoftHSM module loaded in this process.
class SoftHsmPinChange : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration is exported before the module is loaded, so that the driver loaded next
    // sees this fixture's token store.
    fixture_.export_conf();
    modules_ = {load_driver_in_process(SoftHsmFixture::kModule)};
  }
  // Message the slot lookup leaves behind when it finds the slot. For example, slot_id_text "3"
  // gives "Slot 3 " followed by the module path and " içinde bulundu".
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
  EXPECT_EQ(result.messages, std::vector<std::string>{"PIN başarıyla değiştirildi."});
  EXPECT_TRUE(result.errors.empty());
  // The login copy, then the two C_SetPIN copies; all zero when released.
  ASSERT_EQ(secrets.released().size(), 3u);
  for (const auto& bytes : secrets.released()) EXPECT_TRUE(ReleasedSecrets::all_zero(bytes));

  // Logging in with the old PIN now fails with the wrong-PIN sentence and the new one opens a
  // session, which shows C_SetPIN really changed the token and did not just report success.
  auto old_login = sign::open_session_and_login(modules_, token.slot_id_text, token.pin);
  EXPECT_FALSE(old_login.data.has_value());
  EXPECT_EQ(old_login.errors, std::vector<std::string>{kWrongPin});
  auto new_login = sign::open_session_and_login(modules_, token.slot_id_text, "4821");
  EXPECT_TRUE(new_login.data.has_value()) << ::testing::PrintToString(new_login.errors);
}

// The slot lookup succeeds and the login step rejects the old PIN, so C_SetPIN is never reached.
// The original PIN still logs in afterwards.
TEST_F(SoftHsmPinChange, WrongOldPinIsAnsweredByTheLoginStep) {
  const auto& token = fixture_.rsa();
  auto result = sign::worker_change_pin(modules_, ChangePin{token.slot_id_text, "1111", "4821"});
  EXPECT_FALSE(result.data.has_value());
  // On failure the lookup's "found" message is kept. In the successful change above, messages held
  // only the success sentence.
  EXPECT_EQ(result.messages, std::vector<std::string>{found(token)});
  EXPECT_EQ(result.errors, std::vector<std::string>{kWrongPin});
  EXPECT_TRUE(
      sign::open_session_and_login(modules_, token.slot_id_text, token.pin).data.has_value());
}

// "12" passes the login with the correct old PIN but is two bytes short of SoftHSM's minimum, so
// the token itself refuses it.
TEST_F(SoftHsmPinChange, PinTheTokenRefusesGivesTheLengthSentenceAndZeroedCopies) {
  const auto& token = fixture_.rsa();
  // SoftHSM accepts 4 to 255 bytes.
  const ChangePin request{token.slot_id_text, token.pin, "12"};
  ReleasedSecrets secrets;
  auto result = sign::worker_change_pin(modules_, request);
  EXPECT_FALSE(result.data.has_value());
  // Unlike the wrong-old-PIN case, no "found" message is left in messages when the token refuses
  // the new PIN.
  EXPECT_TRUE(result.messages.empty());
  EXPECT_EQ(result.errors,
            std::vector<std::string>{"Yeni PIN uzunluğu kartınız tarafından kabul edilmedi. "
                                     "Lütfen farklı bir PIN deneyiniz."});
  // Even when the token refuses, all three secret copies are released and each one is zeroed.
  ASSERT_EQ(secrets.released().size(), 3u);
  for (const auto& bytes : secrets.released()) EXPECT_TRUE(ReleasedSecrets::all_zero(bytes));
  EXPECT_TRUE(
      sign::open_session_and_login(modules_, token.slot_id_text, token.pin).data.has_value());
}

// Slot "777" is not among the loaded module's slots. The lookup answers before any login, with the
// sentence about finding no compatible library.
TEST_F(SoftHsmPinChange, UnknownSlotIsAnsweredByTheLookup) {
  auto result = sign::worker_change_pin(modules_, ChangePin{"777", "1234", "4321"});
  EXPECT_TRUE(result.messages.empty());
  EXPECT_EQ(result.errors,
            std::vector<std::string>{"E-imza ile uyumlu herhangi bir kütüphane bulunamadı"});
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
  auto line = [](const ChangePin& request) {
    return std::string(sign_lib::protocol::write_request(request).value().view());
  };
  // The four lines go to a single worker process and depend on their order. A wrong old PIN fails,
  // then the old PIN becomes new_pin, then the old PIN fails again, and the last line changes
  // new_pin back to the old one.
  auto run = box.run_worker({
      line(ChangePin{fx.ec().slot_id_text, wrong_pin, "Pp00Pp00"}),
      line(ChangePin{fx.ec().slot_id_text, old_pin, new_pin}),
      line(ChangePin{fx.ec().slot_id_text, old_pin, "Rr11Rr11"}),
      line(ChangePin{fx.ec().slot_id_text, new_pin, old_pin}),
  });
  ASSERT_EQ(run.exit_code, 0) << run.process.describe() << run.process.err;
  ASSERT_EQ(run.lines.size(), 4u);
  // Parses one answer line and takes its PinChanged result. std::get throws if the worker answered
  // with any other response type.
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

  // The log must show that change_pin requests were handled, so the absence checks below cannot
  // pass just because nothing was logged.
  const std::string log = box.app_trace_log();
  ASSERT_NE(log.find("[WORKER] İstek: change_pin"), std::string::npos) << log;
  // Each of these PINs must be absent from the trace log, standard error and standard output of
  // the worker run.
  for (const std::string& pin :
       {new_pin, wrong_pin, std::string("Pp00Pp00"), std::string("Rr11Rr11")}) {
    EXPECT_EQ(log.find(pin), std::string::npos) << pin;
    EXPECT_EQ(run.process.err.find(pin), std::string::npos) << pin;
    EXPECT_EQ(run.process.out.find(pin), std::string::npos) << pin;
  }
}

}  // namespace
