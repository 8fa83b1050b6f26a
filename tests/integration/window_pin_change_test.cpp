// The PIN change page without a display, with the real worker and SoftHSM tokens: the checks,
// the token chooser and the change itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "sign_lib/worker_client/client.hpp"
#include "support/ending_driver.hpp"
#include "support/scoped_env.hpp"
#include "support/softhsm_fixture.hpp"
#include "support/ui_driver.hpp"
#include "support/worker_sandbox.hpp"

namespace {

namespace worker_client = sign_lib::worker_client;
using sign_lib::hand_off::WsStatus;
using ui_driver::UiDriver;

// The window id under which submit() looks up "Pin Değiştir"; kConfirm is the confirmation
// dialog's id, which click_item pairs with "Değiştir", "Vazgeç" and the token combo's labels.
constexpr const char* kPanel = "##panel";
constexpr const char* kConfirm = "pin_confirm_pixel_perfect";
const ImVec2 kPinChangeTab(560, 82);

class PinChangePage : public ::testing::Test {
 protected:
  // The steps run in this order: the SoftHSM driver goes into the sandbox, HOME and TMPDIR point
  // into it, and the fixture exports its config. Only then is the worker client aimed at the
  // sandbox executable, so every worker call a test makes (scan, change, pin_works) runs that
  // worker on these tokens. The tab click comes last, once the page has something to talk to.
  void SetUp() override {
    box_.add_driver(SoftHsmFixture::kModule, "libsofthsm2.so");
    ::setenv("HOME", box_.home_dir().c_str(), 1);
    ::setenv("TMPDIR", box_.tmp_dir().c_str(), 1);
    fixture_.export_conf();
    worker_client::WorkerClientSettings settings;
    settings.executable = box_.exe_path();
    worker_client::configure_worker_client(settings);
    d_.click(kPinChangeTab);
  }
  // Puts back default worker settings so a later test does not reach this sandbox's executable;
  // the environment itself is restored by saved_env_.
  void TearDown() override {
    worker_client::configure_worker_client(worker_client::WorkerClientSettings{});
  }

  // Writes straight into the UI's PIN buffers instead of typing, so each test sets all three
  // fields in one step.
  void fill(const char* old_pin, const char* new_pin, const char* confirm_pin) {
    d_.ui().old_pin.assign(old_pin);
    d_.ui().new_pin.assign(new_pin);
    d_.ui().confirm_pin.assign(confirm_pin);
  }
  // "Pin Değiştir", found once below the fields.
  void submit() {
    // The button is found once, inside the rectangle 600,520 to 720,640, and its point is kept for
    // later calls.
    if (!submit_at_) {
      submit_at_ = d_.find(d_.item_id(kPanel, {"Pin_degistirme", "Pin Değiştir"}),
                           ImRect(600, 520, 720, 640), 8.0F);
    }
    ASSERT_TRUE(submit_at_);
    d_.click(*submit_at_);
    // Two frames for the UI to act on the click before a test reads its state.
    d_.frames(2);
  }
  std::optional<WsStatus> outcome() { return d_.ui().last_status; }
  // Whether a PIN opens the token: a signing with it through the worker.
  bool pin_works(const std::string& slot_id, const std::string& pin) {
    // Thirty-two bytes of 7: the hash's content does not matter, only whether the worker returns a
    // signature with this PIN.
    std::vector<std::uint8_t> hash(32, 7);
    return worker_client::sign_task_body({slot_id, pin, hash, {}, {}}).data.has_value();
  }

  // Declared first, so it is built before SetUp changes HOME, TMPDIR and SOFTHSM2_CONF and
  // destroyed after the other members, putting the three back.
  test_support::ScopedEnv saved_env_{"HOME", "TMPDIR", "SOFTHSM2_CONF"};
  SoftHsmFixture fixture_;
  test_support::WorkerSandbox box_;
  UiDriver d_;
  std::optional<ImVec2> submit_at_;
};

// A confirmation that differs from the new PIN is refused before any token is scanned: the result
// opens and the token chooser does not.
TEST_F(PinChangePage, ChecksComeBeforeTheTokenScan) {
  fill("1234", "5678", "5679");
  submit();
  EXPECT_EQ(outcome(), WsStatus::error("Yeni PIN ve Onayı eşleşmiyor!"));
  EXPECT_TRUE(d_.ui().result_open);
  EXPECT_FALSE(d_.ui().pin_confirm_open);

  d_.ui().result_open = false;
  // Three empty fields make the new PIN equal to the old one, so that check is the one that
  // answers.
  fill("", "", "");
  d_.frames(2);
  submit();
  EXPECT_EQ(outcome(), WsStatus::error("Yeni PIN, eski PIN ile aynı olamaz."));
  EXPECT_FALSE(d_.ui().pin_confirm_open);

  // No token: no driver to find one.
  d_.ui().result_open = false;
  // Without the sandbox's driver directory the worker finds no token, so no token is listed and no
  // slot is chosen.
  box_.remove_lib_dir();
  fill("1234", "5678", "5678");
  d_.frames(2);
  submit();
  EXPECT_EQ(outcome(), WsStatus::error("Lütfen bir e-imza cihazı takın."));
  EXPECT_TRUE(d_.ui().pin_tokens.empty());
  EXPECT_FALSE(d_.ui().pin_slot);
  EXPECT_FALSE(d_.ui().pin_confirm_open);
}

// The chooser opens on the first scanned token; a test needs at least two tokens to pick the other
// one.
TEST_F(PinChangePage, TheChooserSendsTheChangeToTheSecondTokenAndSuccessEmptiesTheFields) {
  fill("1234", "5678", "5678");
  submit();
  ASSERT_TRUE(d_.ui().pin_confirm_open);
  const auto tokens = d_.ui().pin_tokens;
  ASSERT_GE(tokens.size(), 2U);
  EXPECT_EQ(d_.ui().pin_slot, tokens[0].slot_id);

  ASSERT_TRUE(d_.click_item(kConfirm, {"pin_change_combo_header"}));
  ASSERT_TRUE(d_.ui().combo_open);
  d_.frames(2);
  // A token's entry is found by its slot id together with "##token"; picking it closes the combo.
  ASSERT_TRUE(d_.click_item(kConfirm, {tokens[1].slot_id.c_str(), "##token"}));
  EXPECT_EQ(d_.ui().pin_slot, tokens[1].slot_id);
  EXPECT_FALSE(d_.ui().combo_open);

  d_.frames(2);
  ASSERT_TRUE(d_.click_item(kConfirm, {"Değiştir"}));
  EXPECT_FALSE(d_.ui().pin_confirm_open);
  EXPECT_EQ(outcome(), WsStatus::success("PIN başarıyla değiştirildi."));
  EXPECT_TRUE(d_.ui().old_pin.empty());
  EXPECT_TRUE(d_.ui().new_pin.empty());
  EXPECT_TRUE(d_.ui().confirm_pin.empty());

  // The second token took the new PIN; the first kept its own.
  EXPECT_FALSE(pin_works(tokens[1].slot_id, "1234"));
  EXPECT_TRUE(pin_works(tokens[1].slot_id, "5678"));
  EXPECT_TRUE(pin_works(tokens[0].slot_id, "1234"));
}

// A wrong old PIN still reaches the worker, which gives its own error text; the fields keep what
// was typed so the user can correct it.
TEST_F(PinChangePage, AWrongOldPinKeepsTheFieldsAndShowsTheWorkersText) {
  fill("9999", "5678", "5678");
  submit();
  ASSERT_TRUE(d_.ui().pin_confirm_open);
  ASSERT_TRUE(d_.click_item(kConfirm, {"Değiştir"}));
  ASSERT_TRUE(outcome());
  EXPECT_EQ(outcome()->kind, WsStatus::Kind::Error);
  EXPECT_FALSE(outcome()->text.empty());
  EXPECT_EQ(outcome()->text.find("PIN başarıyla"), std::string::npos);
  EXPECT_EQ(d_.ui().old_pin.view(), "9999");
  EXPECT_EQ(d_.ui().new_pin.view(), "5678");
  EXPECT_EQ(d_.ui().confirm_pin.view(), "5678");
  EXPECT_TRUE(pin_works(fixture_.rsa().slot_id_text, "1234"));
}

// A driver that ends the worker right after C_SetPIN made the change: the PINs went to the card
// once, the window says the change may have been made and to try the new PIN, which signs.
TEST_F(PinChangePage, AChangeWhoseWorkerEndsAfterItIsNotSentAgainAndPointsToTheNewPin) {
  // The ending driver stops the worker after the first C_SetPIN. The C_Login count taken before
  // the click must rise by exactly one, and C_SetPIN must have returned 0x0 (CKR_OK) once, so the
  // change went to the card a single time.
  EndingDriver ending(box_, {{"C_SetPIN", 1}});
  fill("1234", "5678", "5678");
  submit();
  ASSERT_TRUE(d_.ui().pin_confirm_open);
  const std::string slot = *d_.ui().pin_slot;
  const std::size_t logins = ending.calls("C_Login");
  ASSERT_TRUE(d_.click_item(kConfirm, {"Değiştir"}));

  EXPECT_EQ(outcome(), WsStatus::error(std::string(worker_client::kPinChangeMayHaveHappened)));
  EXPECT_EQ(ending.calls("C_Login"), logins + 1);
  EXPECT_THAT(ending.results("C_SetPIN"), ::testing::ElementsAre("0x0"));
  EXPECT_TRUE(pin_works(slot, "5678"));
  EXPECT_FALSE(pin_works(slot, "1234"));
}

// "Vazgeç" closes the dialog with no result shown and no worker call, so the first token still
// opens with 1234.
TEST_F(PinChangePage, VazgecSendsNothing) {
  fill("1234", "5678", "5678");
  submit();
  ASSERT_TRUE(d_.ui().pin_confirm_open);
  ASSERT_TRUE(d_.click_item(kConfirm, {"Vazgeç"}));
  EXPECT_FALSE(d_.ui().pin_confirm_open);
  EXPECT_FALSE(d_.ui().result_open);
  EXPECT_TRUE(pin_works(d_.ui().pin_tokens[0].slot_id, "1234"));
}

}  // namespace
