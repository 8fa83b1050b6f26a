// Signing against the fake driver, for the choices and failures SoftHSM cannot show, and the
// parts of signing that need no driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sign_lib/common/secret_text.hpp"
#include "sign_lib/common/text.hpp"
#include "sign_lib/pkcs11/binding.hpp"
#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/protocol/page_certificate.hpp"
#include "sign_lib/protocol/signature_data.hpp"
#include "sign_lib/sign/key_choice.hpp"
#include "sign_lib/sign/signing_certificate.hpp"
#include "sign_lib/sign/slot_lookup.hpp"
#include "sign_lib/sign/worker_sign.hpp"
#include "support/fake_drivers.hpp"
#include "support/test_certificates.hpp"

namespace {

namespace sign = sign_lib::sign;
namespace pkcs11 = sign_lib::pkcs11;
namespace text = sign_lib::text;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;
using sign_lib::protocol::signature_result;
using sign_lib::protocol::SignatureResult;
using sign_lib::protocol::request::Sign;
using test_support::CertificateShape;

// Only the key usage and key kind differ between the certificates these tests use; the key kind
// defaults to EC.
Bytes certificate_with_usage(const std::string& key_usage, const std::string& key_kind = "EC") {
  CertificateShape shape;
  shape.key_usage = key_usage;
  shape.key_kind = key_kind;
  return test_support::make_certificate_der(shape);
}

// A signing certificate and an encryption certificate, made once (key generation is the slow
// part).
const Bytes& signing_der() {
  // Function-local statics: each certificate is made on first use and then reused by every test in
  // the process.
  static const Bytes der = certificate_with_usage("critical,digitalSignature,nonRepudiation");
  return der;
}
const Bytes& encryption_der() {
  static const Bytes der = certificate_with_usage("critical,keyEncipherment");
  return der;
}
const Bytes& second_signing_der() {
  static const Bytes der = certificate_with_usage("critical,nonRepudiation");
  return der;
}
const Bytes& rsa_signing_der() {
  static const Bytes der = certificate_with_usage("critical,nonRepudiation", "RSA");
  return der;
}
const Bytes& rsa_pss_signing_der() {
  static const Bytes der = certificate_with_usage("critical,nonRepudiation", "RSA-PSS");
  return der;
}

// A SHA-256 digest's length; other lengths are refused for RSA keys.
const Bytes kHash(32, 0x5c);

// The hex the RSA cases expect in front of the hash in C_Sign's data; EC keys receive the hash
// alone.
const std::string kDigestInfoHex = "3031300d060960864801650304020105000420";

// The refusal text for an RSA key given a hash of `length` bytes, matched word for word on both
// paths.
std::string rsa_length_error(std::size_t length) {
  return "RSA anahtarıyla imzalanacak hash 32 bayt (SHA-256) olmalı; gelen hash " +
         std::to_string(length) + " bayt.";
}

// The fake driver with one slot (id 1, PIN 1234), configured per case.
class FakeDriverSigning : public ::testing::Test {
 protected:
  // One slot holding `objects`.
  static Json slot_config(Json objects, Json extra = Json::object()) {
    // Slot id 1 and PIN "1234" match what sign_fake always sends, so a login succeeds unless a
    // case changes the slot.
    Json slot = {{"id", 1},
                 {"token_present", true},
                 {"token", {{"label", "Sahte"}, {"serial", "1"}}},
                 {"mechanisms", Json::array({1, 4161})},
                 {"user_pin", "1234"},
                 {"objects", std::move(objects)}};
    Json config = {{"slots", Json::array({slot})}};
    // update adds the keys of `extra` beside "slots", and replaces "slots" if `extra` has its own.
    config.update(extra);
    return config;
  }
  // The default name "a.so" is the one calls() reads; a test that loads under another name must
  // read the calls by that name.
  pkcs11::LoadedModule load_fake(const Json& config, const std::string& name = "a.so") {
    return fakes_.load(name, config);
  }
  // id_hex is what pairs a certificate with the key of the same id; the DER goes in as lowercase
  // hex.
  static Json certificate(const Bytes& der, const char* id_hex) {
    return {{"class", 1},
            {"certificate_type", 0},
            {"label", "Sertifika"},
            {"id_hex", id_hex},
            {"value_hex", text::hex_lower(der)}};
  }
  // key_type is Json so that a case can pass null; signature_hex is what the fake returns when
  // this key signs, so the expected signature bytes reveal which key was chosen.
  static Json key(Json key_type, const char* id_hex, bool can_sign, const char* signature_hex) {
    return {{"class", 3},
            {"key_type", std::move(key_type)},
            {"id_hex", id_hex},
            {"sign", can_sign},
            {"signature_hex", signature_hex}};
  }
  std::vector<std::string> calls() const { return fakes_.calls("a.so"); }
  static bool called(const std::vector<std::string>& calls, const char* name) {
    return std::find(calls.begin(), calls.end(), name) != calls.end();
  }
  SignatureResult sign_fake(const pkcs11::LoadedModule& module,
                            std::optional<std::string> certificate = std::nullopt,
                            const Bytes& hash = kHash) {
    // The request names slot "1" and PIN "1234" to match slot_config, and carries the hash in hex
    // alongside the raw bytes; "u-1" comes back as the result's uuid.
    Sign request{"1", "1234", text::hex_lower(hash), std::move(certificate), "u-1"};
    // A one-element span over `module`, so the lookup searches this driver alone.
    return signature_result(sign::sign_with_modules(std::span(&module, 1), request, hash));
  }
  // The message signing adds when slot 1 is found in the driver at `path`.
  static std::string found(const std::string& path) { return "Slot 1 " + path + " içinde bulundu"; }

  FakeDrivers fakes_;
};

// The certificate's id "aa" matches no key and key 01 cannot sign, so the fallback takes key 02,
// and its 0202 signature is the one returned.
TEST_F(FakeDriverSigning, SecondKeyWithSignFlagIsChosenWhenNoIdentifierMatches) {
  auto module = load_fake(slot_config(
      {certificate(signing_der(), "aa"), key(0, "01", false, "0101"), key(0, "02", true, "0202")}));
  auto result = sign_fake(module);
  ASSERT_TRUE(result.data.has_value()) << ::testing::PrintToString(result.errors);
  EXPECT_EQ(result.data->at("signature"), text::base64_encode(Bytes{0x02, 0x02}));
  EXPECT_EQ(result.messages, std::vector<std::string>{"İmzalama başarılı"});

  // A direct call to find_signing_private_key with the same id repeats the choice, to check the
  // messages that record the fallback.
  auto session = module.context->open_session(1, CKF_SERIAL_SESSION);
  sign_lib::SecretText pin("1234");
  ASSERT_TRUE(session->login(CKU_USER, pin).ok());
  auto choice = sign::find_signing_private_key(session.value(), Bytes{0xaa});
  ASSERT_TRUE(choice.data.has_value());
  EXPECT_EQ(
      choice.messages,
      (std::vector<std::string>{
          "Sertifika CKA_ID'si ile eşleşen anahtar yok; CKA_SIGN/ilk anahtar yedegine "
          "düşülüyor.",
          "KeyType: KeyType(0)", "Rure yetkili (CKA_SIGN) özel anahtar bulundu (fallback)."}));
}

// The certificate's id 02 selects key 02 even though key 01 can also sign and comes first.
TEST_F(FakeDriverSigning, CertificatePathChoosesTheKeyByCkaId) {
  auto module = load_fake(slot_config(
      {certificate(signing_der(), "02"), key(0, "01", true, "0101"), key(0, "02", true, "0202")}));
  auto result = sign_fake(module, text::base64_encode(signing_der()));
  ASSERT_TRUE(result.data.has_value()) << ::testing::PrintToString(result.errors);
  EXPECT_EQ(result.data->at("signature"), text::base64_encode(Bytes{0x02, 0x02}));
  EXPECT_EQ(result.data->at("uuid"), "u-1");
  EXPECT_EQ(result.messages, std::vector<std::string>{"Sertifika ile imzalama başarılı"});
}

// A slot with two signing certificates: the page's one signs with its own key, whichever comes
// first; a certificate the slot does not hold signs nothing.
TEST_F(FakeDriverSigning, CertificatePathTakesAnyOfTheSlotsSigningCertificates) {
  auto module = load_fake(
      slot_config({certificate(signing_der(), "01"), certificate(second_signing_der(), "02"),
                   key(0, "01", true, "0101"), key(0, "02", true, "0202")}));
  struct Case {
    const char* name;
    const Bytes& page;
    std::optional<Bytes> signature;
  };
  // The encryption certificate is not on the slot, so the request is refused with the mismatch
  // text before C_Sign is ever called.
  const Case cases[] = {
      {"first", signing_der(), Bytes{0x01, 0x01}},
      {"second", second_signing_der(), Bytes{0x02, 0x02}},
      {"not on the slot", encryption_der(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call log is cleared for each case, so the C_Sign check sees only this case's calls.
    fakes_.clear_calls("a.so");
    auto result = sign_fake(module, text::base64_encode(c.page));
    if (c.signature) {
      ASSERT_TRUE(result.data.has_value()) << ::testing::PrintToString(result.errors);
      EXPECT_EQ(result.data->at("signature"), text::base64_encode(*c.signature));
    } else {
      EXPECT_FALSE(result.data.has_value());
      EXPECT_TRUE(result.messages.empty());
      EXPECT_EQ(result.errors,
                std::vector<std::string>{"Gönderilen sertifika bu slot ile eşleşmiyor (id: 1)"});
      EXPECT_FALSE(called(calls(), "C_Sign"));
    }
  }
}

// The slot is looked up once per request (one C_GetSlotList round: count, then identifiers),
// and the read-write session logs out right before it closes, after the signature.
TEST_F(FakeDriverSigning, OneSlotListRoundPerRequestAndLogoutBeforeClose) {
  auto module =
      load_fake(slot_config({certificate(signing_der(), "01"), key(0, "01", true, "0101")}));
  for (bool with_certificate : {false, true}) {
    SCOPED_TRACE(with_certificate ? "certificate path" : "slot path");
    fakes_.clear_calls("a.so");
    auto result = with_certificate ? sign_fake(module, text::base64_encode(signing_der()))
                                   : sign_fake(module);
    ASSERT_TRUE(result.data.has_value()) << ::testing::PrintToString(result.errors);
    const auto log = calls();
    // Two C_GetSlotList calls make one round: one for the count, one for the identifiers.
    EXPECT_EQ(std::count(log.begin(), log.end(), "C_GetSlotList"), 2);
    // Each search starts where the previous one ended, which enforces the order login, sign,
    // logout, and the call right after the logout must close the session.
    const auto login = std::find(log.begin(), log.end(), "C_Login");
    const auto sign = std::find(login, log.end(), "C_Sign");
    const auto logout = std::find(sign, log.end(), "C_Logout");
    ASSERT_NE(logout, log.end());
    ASSERT_NE(std::next(logout), log.end());
    EXPECT_EQ(*std::next(logout), "C_CloseSession");
    EXPECT_EQ(std::count(log.begin(), log.end(), "C_Logout"), 1);
  }
}

// The signing certificate is looked up (in a read-only session) after the login, unless the
// hash is one an RSA key cannot sign: then its key type is needed before a PIN is tried.
TEST_F(FakeDriverSigning, TheCertificateIsReadBeforeTheLoginOnlyForAHashAnRsaKeyCannotSign) {
  // The key is of type 3, like the EC case elsewhere, so both lengths sign; only the place of the
  // read-only session changes.
  auto module =
      load_fake(slot_config({certificate(signing_der(), "01"), key(3, "01", true, "0101")}));
  for (bool with_certificate : {false, true}) {
    for (std::size_t length : {32, 33}) {
      SCOPED_TRACE(std::to_string(length) +
                   (with_certificate ? " bytes, certificate path" : " bytes, slot path"));
      fakes_.clear_calls("a.so");
      auto result = sign_fake(
          module,
          with_certificate ? std::optional(text::base64_encode(signing_der())) : std::nullopt,
          Bytes(length, 0x07));
      ASSERT_TRUE(result.data.has_value()) << ::testing::PrintToString(result.errors);
      const auto log = fakes_.call_lines("a.so");
      const auto login = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("C_Login ", 0) == 0;
      });
      const auto read_only = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("C_OpenSession ", 0) == 0 && line.ends_with(" flags=0x4");
      });
      ASSERT_NE(login, log.end());
      ASSERT_NE(read_only, log.end());
      // For 33 bytes the read-only session opens before the login, to learn the key type; for 32
      // it opens after.
      EXPECT_EQ(read_only < login, length != 32);
    }
  }
}

TEST_F(FakeDriverSigning, UnsupportedKeyTypeIsRefusedAfterLoggingOut) {
  // Key 01 matches the certificate and has type 1; the key with a null type sits under id 03,
  // which matches nothing.
  auto module = load_fake(slot_config({certificate(signing_der(), "01"),
                                       key(nullptr, "03", true, "03"), key(1, "01", true, "01")}));
  for (bool with_certificate : {false, true}) {
    SCOPED_TRACE(with_certificate ? "certificate path" : "slot path");
    auto result = with_certificate ? sign_fake(module, text::base64_encode(signing_der()))
                                   : sign_fake(module);
    EXPECT_FALSE(result.data.has_value());
    EXPECT_EQ(result.messages,
              (std::vector<std::string>{"KeyType: KeyType(1)",
                                        "Sertifika CKA_ID ile eşleşen özel anahtar bulundu."}));
    EXPECT_EQ(result.errors, std::vector<std::string>{"Desteklenmeyen anahtar tipi: KeyType(1)"});
  }
  const auto log = calls();
  // One login and one logout in each of the two runs: the unsupported type is found after the
  // login, and the session still logs out, without reaching C_SignInit.
  EXPECT_EQ(std::count(log.begin(), log.end(), "C_Login"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "C_Logout"), 2);
  EXPECT_FALSE(called(log, "C_SignInit"));
}

// The key type comes from the signing certificate before the login: an RSA key signs only a
// 32-byte hash (the DigestInfo's), any other length is refused without a login, on both paths.
// An EC key signs every length as it is.
TEST_F(FakeDriverSigning, RsaSignsOnlyThirtyTwoByteHashesAndRefusesOthersWithoutLogin) {
  struct KeyCase {
    const char* driver;
    const Bytes& certificate;
    int key_type;
  };
  // Key type 0 goes with both RSA certificates and 3 with the EC one; the checks below treat 0 as
  // the key that needs 32 bytes.
  const KeyCase key_cases[] = {{"rsa.so", rsa_signing_der(), 0},
                               {"rsa_pss.so", rsa_pss_signing_der(), 0},
                               {"ec.so", signing_der(), 3}};
  for (const auto& k : key_cases) {
    auto module = load_fake(
        slot_config({certificate(k.certificate, "01"), key(k.key_type, "01", true, "0101")}),
        k.driver);
    for (std::size_t length : {0, 1, 16, 31, 32, 33, 64}) {
      for (bool with_certificate : {false, true}) {
        SCOPED_TRACE(std::string(k.driver) + " " + std::to_string(length) +
                     (with_certificate ? " bytes, certificate path" : " bytes, slot path"));
        fakes_.clear_calls(k.driver);
        Bytes hash(length);
        // Bytes 1 to `length` in order, so the data logged for C_Sign shows the exact input,
        // without repeated bytes to hide a shift.
        for (std::size_t i = 0; i < length; ++i) hash[i] = static_cast<std::uint8_t>(i + 1);
        auto result = sign_fake(
            module,
            with_certificate ? std::optional(text::base64_encode(k.certificate)) : std::nullopt,
            hash);
        const auto log = fakes_.call_lines(k.driver);
        const auto sign_call = std::find_if(log.begin(), log.end(), [](const std::string& line) {
          return line.rfind("C_Sign ", 0) == 0;
        });
        // An RSA key given a wrong length is refused with no messages, before C_Login and
        // C_SignInit.
        if (k.key_type == 0 && length != 32) {
          EXPECT_FALSE(result.data.has_value());
          EXPECT_TRUE(result.messages.empty());
          EXPECT_EQ(result.errors, std::vector<std::string>{rsa_length_error(length)});
          EXPECT_FALSE(called(fakes_.calls(k.driver), "C_Login"));
          EXPECT_FALSE(called(fakes_.calls(k.driver), "C_SignInit"));
          continue;
        }
        ASSERT_TRUE(result.data.has_value()) << ::testing::PrintToString(result.errors);
        EXPECT_EQ(result.data->at("signature"), text::base64_encode(Bytes{0x01, 0x01}));
        ASSERT_NE(sign_call, log.end());
        if (length == 0) continue;  // an empty input may be passed as a null pointer
        // RSA keys sign the prefix followed by the hash, EC keys the hash alone; the spaces around
        // the match keep it to the whole data field.
        const std::string data = (k.key_type == 0 ? kDigestInfoHex : "") + text::hex_lower(hash);
        EXPECT_NE(sign_call->find(" data=" + data + " "), std::string::npos) << *sign_call;
      }
    }
  }
}

// When the certificate does not tell (an EC certificate over an RSA key, or a certificate the
// token shows only after the login), the RSA key is still never used over a wrong length.
TEST_F(FakeDriverSigning, TheKeyChosenAfterLoginIsCheckedBeforeSigning) {
  // In both cases nothing visible before the login tells that the key is RSA, so the length is
  // checked only after the login, against the key actually chosen.
  struct Case {
    const char* name;
    const char* driver;
    const Bytes& certificate;
    bool private_certificate;
  };
  const Case cases[] = {
      {"EC certificate, RSA key", "ec_cert.so", signing_der(), false},
      {"RSA certificate shown after the login", "private_cert.so", rsa_signing_der(), true},
  };
  for (const auto& c : cases) {
    Json certificate_object = certificate(c.certificate, "01");
    certificate_object["private"] = c.private_certificate;
    auto module =
        load_fake(slot_config({certificate_object, key(0, "01", true, "0101")}), c.driver);
    // In both lengths the session logs in and out exactly once; 33 bytes are refused after the
    // login without C_SignInit, and 32 bytes sign.
    for (std::size_t length : {33, 32}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " bytes");
      fakes_.clear_calls(c.driver);
      auto result = sign_fake(module, std::nullopt, Bytes(length, 0x07));
      const auto log = fakes_.calls(c.driver);
      EXPECT_EQ(std::count(log.begin(), log.end(), "C_Login"), 1);
      EXPECT_EQ(std::count(log.begin(), log.end(), "C_Logout"), 1);
      if (length == 32) {
        ASSERT_TRUE(result.data.has_value()) << ::testing::PrintToString(result.errors);
        // The certificate returned is the slot's own, whether it was visible before the login or
        // only after.
        EXPECT_EQ(result.data->at("certificate"), text::base64_encode(c.certificate));
        continue;
      }
      EXPECT_FALSE(result.data.has_value());
      EXPECT_TRUE(result.messages.empty());
      EXPECT_EQ(result.errors, std::vector<std::string>{rsa_length_error(33)});
      EXPECT_FALSE(called(log, "C_SignInit"));
    }
  }
}

// A slot without a signing certificate signs nothing and still logs out; the lookup texts go into
// the messages, and the last one is also the error.
TEST_F(FakeDriverSigning, SlotWithoutSigningCertificateAnswersTheLookupTextsAndSignsNothing) {
  const std::string slot_none = "Slot 1 içinde sertifika bulunamadı";
  const std::string skipped = "Slot 1 sertifika imza yetkisi yok, atlandı";
  const std::string no_signing = "Slot 1 içinde imza yetkili sertifika bulunamadı";
  struct Case {
    const char* name;
    const char* driver;
    Json objects;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
  };
  // With no certificate, the same text is both message and error; with only an encryption
  // certificate, the message records the certificate being skipped before the no-signing text.
  const Case cases[] = {
      {"no certificate", "none.so", {key(0, "01", true, "0101")}, {slot_none}, {slot_none}},
      {"encryption certificate only",
       "encryption.so",
       {certificate(encryption_der(), "01"), key(0, "01", true, "0101")},
       {skipped, no_signing},
       {no_signing}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto module = load_fake(slot_config(c.objects), c.driver);
    auto result = sign_fake(module);
    EXPECT_FALSE(result.data.has_value());
    EXPECT_EQ(result.messages, c.messages);
    EXPECT_EQ(result.errors, c.errors);
    const auto log = fakes_.calls(c.driver);
    EXPECT_TRUE(called(log, "C_Logout"));
    EXPECT_FALSE(called(log, "C_Sign"));
  }
}

TEST_F(FakeDriverSigning, PinLockedAtLogin) {
  Json config = slot_config({certificate(signing_der(), "01"), key(0, "01", true, "01")});
  // A locked PIN fails the login; the only message is that slot 1 was found in this driver.
  config["slots"][0]["pin_locked"] = true;
  auto module = load_fake(config);
  auto result = sign_fake(module);
  EXPECT_FALSE(result.data.has_value());
  EXPECT_EQ(result.messages, std::vector<std::string>{found(module.path)});
  EXPECT_EQ(result.errors,
            std::vector<std::string>{
                "E-imza PIN kodunuz bloke olmuştur. Lütfen PUK kodu ile kilidi açınız."});
}

TEST_F(FakeDriverSigning, OtherLoginFailureCarriesTheDriverText) {
  Json config = slot_config({key(0, "01", true, "01")});
  // The fake returns this code from C_Login; no certificate is configured because the login fails
  // before any lookup.
  config["rv"] = {{"C_Login", "0x30"}};
  auto module = load_fake(config);
  auto result = sign_fake(module);
  // A general device text comes first, then one with the driver's error name and the failing call.
  EXPECT_EQ(result.errors,
            (std::vector<std::string>{"Oturum açma sırasında cihaz kaynaklı bir hata oluştu. "
                                      "Lütfen e-imzanızı kontrol ediniz.",
                                      "Oturum açma detaylı hatası: DeviceError (CKR_DEVICE_ERROR) "
                                      "in C_Login"}));
}

// A leading '+' and leading zeros are accepted, and the 64-bit maximum fits; a bare sign, a minus,
// spaces, a doubled '+' and anything above the maximum are refused with the texts below.
TEST(SlotNumber, ParserTexts) {
  EXPECT_EQ(sign::parse_slot_number("+3").value(), 3u);
  EXPECT_EQ(sign::parse_slot_number("007").value(), 7u);
  EXPECT_EQ(sign::parse_slot_number("18446744073709551615").value(), 18446744073709551615u);
  const std::pair<const char*, const char*> failures[] = {
      {"", "cannot parse integer from empty string"},
      {"+", "invalid digit found in string"},
      {"-3", "invalid digit found in string"},
      {" 3", "invalid digit found in string"},
      {"3 ", "invalid digit found in string"},
      {"++3", "invalid digit found in string"},
      {"99999999999999999999", "number too large to fit in target type"},
  };
  for (const auto& [input, error] : failures) {
    auto parsed = sign::parse_slot_number(input);
    ASSERT_FALSE(parsed.ok()) << input;
    EXPECT_EQ(parsed.error(), error) << input;
  }
}

TEST(PemBodyLines, SplitsAtLineFeedsAndDropsDashLines) {
  using Lines = std::vector<std::string_view>;
  // Lines split at "\n", and a "\r" just before it is dropped; lines starting with dashes are
  // removed, while empty lines and trailing spaces stay.
  EXPECT_EQ(
      sign_lib::protocol::pem_body_lines("-----BEGIN X-----\r\nAB\r\n\r\nCD\n-----END X-----\n"),
      (Lines{"AB", "", "CD"}));
  // A "\r" with no "\n" after it stays part of the line.
  EXPECT_EQ(sign_lib::protocol::pem_body_lines("AB \nCD\r"), (Lines{"AB ", "CD\r"}));
  EXPECT_EQ(sign_lib::protocol::pem_body_lines(""), Lines{});
}

// No driver is set up here, so each refusal must come from decoding the hex alone: one error, no
// messages.
TEST(WorkerSign, BadHashIsAnsweredBeforeAnyDriverWork) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "Hash hex olarak çözülemedi: Odd number of digits"},
      {" 0g ", "Hash hex olarak çözülemedi: Invalid character 'g' at position 1"},
      {"zz", "Hash hex olarak çözülemedi: Invalid character 'z' at position 0"},
  };
  for (const auto& [hash, error] : cases) {
    auto result = sign::worker_sign(Sign{"0", "1234", hash, std::nullopt, std::nullopt});
    EXPECT_FALSE(result.data.has_value());
    EXPECT_TRUE(result.messages.empty());
    EXPECT_EQ(result.errors, std::vector<std::string>{error});
  }
}

}  // namespace
