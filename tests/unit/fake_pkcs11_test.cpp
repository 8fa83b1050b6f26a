// The fake PKCS#11 module behaves like a driver where the other tests rely on it: bound through
// the program's own PKCS#11 layer, configured by JSON, recording calls without PINs.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "sign_lib/pkcs11/binding.hpp"
#include "support/fake_drivers.hpp"

namespace {

using namespace sign_lib::pkcs11;

// Each test installs a config with configure(), binds with bind_initialised() and stores the
// result in context_, which TearDown finalises.
class FakePkcs11 : public ::testing::Test {
 protected:
  // Installs the variant as "fake.so" with this configuration.
  void configure(const std::string& body, const std::string& variant = FakeDrivers::kVariant) {
    path_ = fakes_.install("fake.so", nlohmann::json::parse(body), variant);
  }
  // On a failed bind it records the failure and returns nullptr, so callers ASSERT on the result
  // before using it.
  std::shared_ptr<Context> bind_initialised() {
    auto context = Context::bind(path_.string());
    EXPECT_TRUE(context.ok()) << (context.ok() ? "" : context.error().text());
    if (!context.ok()) return nullptr;
    EXPECT_EQ(context.value()->functions()->C_Initialize(nullptr), CKR_OK);
    return context.value();
  }
  std::string calls() const {
    std::string text;
    for (const auto& line : fakes_.call_lines("fake.so")) text += line + "\n";
    return text;
  }
  // C_Finalize runs only if the test stored a context, which balances the C_Initialize in
  // bind_initialised.
  void TearDown() override {
    if (context_) context_->functions()->C_Finalize(nullptr);
  }

  FakeDrivers fakes_;
  std::filesystem::path path_;
  std::shared_ptr<Context> context_;
};

// Slot 9 has no token and is left out of slots_with_token. The two keys differ in id (02 and 01)
// and in signature_hex, so a search by id and the signature returned show which key was chosen.
constexpr const char* kToken = R"({
  "slots": [
    {"id": 7, "token": {"label": "My Token", "serial": "123"}, "mechanisms": [1, 4161],
     "user_pin": "1234",
     "objects": [
       {"class": 1, "certificate_type": 0, "label": "Sign", "id_hex": "01", "value_hex": "3003020101"},
       {"class": 3, "key_type": 0, "id_hex": "02", "label": "Other key", "signature_hex": "aa"},
       {"class": 3, "key_type": 0, "id_hex": "01", "label": "Key", "signature_hex": "0102"}
     ]},
    {"id": 9, "token_present": false}
  ]})";

TEST_F(FakePkcs11, TokenSessionLoginSearchAndSign) {
  configure(kToken);
  context_ = bind_initialised();
  ASSERT_TRUE(context_);
  auto slots = context_->slots_with_token();
  ASSERT_TRUE(slots.ok());
  EXPECT_EQ(slots.value(), std::vector<CK_SLOT_ID>{7});

  CK_TOKEN_INFO info{};
  ASSERT_EQ(context_->functions()->C_GetTokenInfo(7, &info), CKR_OK);
  // Token labels are fixed 32-byte fields padded with spaces: "My Token" is 8 bytes plus 24
  // spaces.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 32),
            "My Token" + std::string(24, ' '));
  // Slot 8 is not configured, so the fake answers CKR_SLOT_ID_INVALID.
  EXPECT_EQ(context_->functions()->C_GetTokenInfo(8, &info), CKR_SLOT_ID_INVALID);

  auto mechanisms = context_->mechanisms(7);
  ASSERT_TRUE(mechanisms.ok());
  EXPECT_EQ(mechanisms.value(), (std::vector<CK_MECHANISM_TYPE>{1, 4161}));

  auto session = context_->open_session(7, CKF_SERIAL_SESSION | CKF_RW_SESSION);
  ASSERT_TRUE(session.ok());
  // Private keys stay hidden until login.
  EXPECT_TRUE(session->find_class(CKO_PRIVATE_KEY).value().empty());

  sign_lib::SecretText wrong("9999");
  auto refused = session->login(CKU_USER, wrong);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rv, CKR_PIN_INCORRECT);
  sign_lib::SecretText right("1234");
  ASSERT_TRUE(session->login(CKU_USER, right).ok());

  CK_OBJECT_CLASS key_class = CKO_PRIVATE_KEY;
  unsigned char id = 0x01;
  // Two private keys exist, but only the one with id 01 matches both attributes.
  CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &key_class, sizeof key_class}, {CKA_ID, &id, 1}};
  auto keys = session->find_objects(pattern);
  ASSERT_TRUE(keys.ok());
  ASSERT_EQ(keys.value().size(), 1u);

  auto label = session->attribute(keys.value()[0], CKA_LABEL);
  ASSERT_TRUE(label.ok());
  EXPECT_EQ(label.value(), (Bytes{'K', 'e', 'y'}));
  // An attribute the object lacks is a successful call with an empty optional, not an error.
  auto absent = session->attribute(keys.value()[0], CKA_MODULUS);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value().has_value());

  const std::uint8_t digest[] = {0xde, 0xad};
  // The fake answers with the chosen key's signature_hex, 0102, which shows that the id-01 key was
  // used.
  auto signature = session->sign(CKM_RSA_PKCS, keys.value()[0], digest);
  ASSERT_TRUE(signature.ok()) << signature.error().text();
  EXPECT_EQ(signature.value(), (Bytes{0x01, 0x02}));

  std::string log = calls();
  // Each call-log line records the session, slot, key handle and id, the mechanism in hex and the
  // data in hex.
  EXPECT_NE(log.find("C_SignInit session=1 slot=7 key=3 id=01 mechanism=0x1"), std::string::npos)
      << log;
  EXPECT_NE(log.find("C_Sign session=1 slot=7 key=3 id=01 mechanism=0x1 data=dead"),
            std::string::npos)
      << log;
  // Neither the right nor the wrong PIN may reach the calls log.
  EXPECT_EQ(log.find("1234"), std::string::npos) << "a PIN reached the calls log";
  EXPECT_EQ(log.find("9999"), std::string::npos) << "a PIN reached the calls log";
}

TEST_F(FakePkcs11, ForcedReturnValuesAndMissingFunctions) {
  // rv codes may be hex strings or decimal numbers. "0x5" is CKR_GENERAL_ERROR, and 164 is 0xA4,
  // CKR_PIN_LOCKED.
  configure(R"({"rv": {"C_GetSlotList": "0x5", "C_Login": 164}, "missing": ["C_SetPIN"],
                "slots": [{"id": 1}]})");
  context_ = bind_initialised();
  ASSERT_TRUE(context_);
  auto slots = context_->slots_with_token();
  ASSERT_FALSE(slots.ok());
  EXPECT_EQ(slots.error().rv, CKR_GENERAL_ERROR);
  // A "missing" function is a null entry in the function list.
  EXPECT_EQ(context_->functions()->C_SetPIN, nullptr);

  // Opening a session on slot 1 still works, because only C_GetSlotList was forced to fail.
  auto session = context_->open_session(1, CKF_SERIAL_SESSION);
  ASSERT_TRUE(session.ok());
  sign_lib::SecretText pin("0000");
  auto login = session->login(CKU_USER, pin);
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error().rv, CKR_PIN_LOCKED);
}

TEST_F(FakePkcs11, VariantsExportTheirEntryPoints) {
  // The 3.0 variant is bound through C_GetInterface.
  configure(R"({"slots": [{"id": 3}]})", "libfake_pkcs11_v3.so");
  context_ = bind_initialised();
  ASSERT_TRUE(context_);
  EXPECT_EQ(context_->functions()->version.major, 3);
  // The binding calls C_GetInterface with a null name and zero flags.
  EXPECT_NE(calls().find("C_GetInterface name=null flags=0x0"), std::string::npos) << calls();

  // The "nolist" variant cannot be bound.
  auto nolist = Context::bind(FakeDrivers::variant("libfake_pkcs11_nolist.so").string());
  EXPECT_FALSE(nolist.ok());
  // The "noinit" variant opens and exports C_GetFunctionList, but has no C_Initialize symbol.
  auto noinit = Library::open(FakeDrivers::variant("libfake_pkcs11_noinit.so").string());
  ASSERT_TRUE(noinit.ok());
  EXPECT_FALSE(noinit.value()->symbol<CK_C_Initialize>("C_Initialize").ok());
  EXPECT_TRUE(noinit.value()->symbol<CK_C_GetFunctionList>("C_GetFunctionList").ok());
}

}  // namespace
