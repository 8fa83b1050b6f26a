// Signing against SoftHSM tokens (real keys, every signature checked with OpenSSL), in process
// and through the built worker.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sign_lib/common/secret_text.hpp"
#include "sign_lib/common/text.hpp"
#include "sign_lib/pkcs11/binding.hpp"
#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/sign/key_choice.hpp"
#include "sign_lib/sign/login.hpp"
#include "sign_lib/sign/signers.hpp"
#include "sign_lib/sign/signing_certificate.hpp"
#include "sign_lib/sign/slot_lookup.hpp"
#include "sign_lib/sign/worker_sign.hpp"
#include "support/fake_drivers.hpp"
#include "support/in_process_driver.hpp"
#include "support/released_secrets.hpp"
#include "support/signature_check.hpp"
#include "support/softhsm_fixture.hpp"
#include "support/test_env.hpp"
#include "support/worker_sandbox.hpp"

namespace {

namespace sign = sign_lib::sign;
namespace pkcs11 = sign_lib::pkcs11;
namespace text = sign_lib::text;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;
using sign_lib::protocol::signature_result;
using sign_lib::protocol::SignatureResult;
using sign_lib::protocol::request::Sign;

using test_support::load_driver_in_process;
using test_support::verify_token_signature;

// Hashes the text with OpenSSL's one-shot SHA256 into a buffer of SHA256_DIGEST_LENGTH bytes. Each
// case hashes its own text, so the cases sign different data, and every result is 32 bytes, the
// length the RSA path accepts.
Bytes sha256(std::string_view data) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return digest;
}

// Uses the strict decoder and throws with the offending text on failure. A malformed signature or
// certificate field then fails the test with that text, instead of being compared as an empty
// vector.
Bytes b64(const std::string& base64) {
  auto bytes = text::base64_decode_strict(base64);
  if (!bytes) throw std::runtime_error("not base64: " + base64);
  return *bytes;
}

// Collects the keys in iteration order. nlohmann::json objects keep their keys sorted, so
// comparing against a sorted list checks the exact set of fields and that no extra field is
// present.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Reads the token's certificate PEM file as text, unchanged; this is the "PEM LF" form, and crlf()
// derives the CRLF form from it.
std::string pem_of(const SoftHsmToken& token) {
  return test_support::read_file_text(token.cert_pem);
}

// Puts a carriage return before every line feed, so "A\nB\n" becomes "A\r\nB\r\n"; the input is
// only ever the LF form of the PEM.
std::string crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Encodes the token's DER certificate bytes as one base64 string with no PEM header and no line
// breaks. This is the third certificate form the signer takes.
std::string bare_base64(const SoftHsmToken& token) { return text::base64_encode(token.cert); }

// One SoftHSM fixture per test program; each case loads the module afresh.
class SoftHsmSigning : public ::testing::Test {
 protected:
  // Builds the shared fixture once for the whole suite and exports its configuration before any
  // SetUp loads the module.
  static void SetUpTestSuite() {
    fixture_ = new SoftHsmFixture();
    fixture_->export_conf();
  }
  // Frees the shared fixture after the last case and resets the pointer, so fx() cannot reach
  // freed memory.
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  // Each case starts from a freshly loaded module list, so sessions, logins or reloads left by an
  // earlier case (the key-order test replaces modules_ itself) do not carry over.
  void SetUp() override { modules_ = {load_driver_in_process(SoftHsmFixture::kModule)}; }

  // Valid only between SetUpTestSuite and TearDownTestSuite.
  static const SoftHsmFixture& fx() { return *fixture_; }
  // Sends one Sign request for the token's slot through the in-process modules. An empty pin
  // argument means the token's real PIN, so callers pass a PIN only to force a wrong one. The hash
  // goes in twice: as lowercase hex inside the request and as raw bytes to sign_with_modules.
  SignatureResult sign_slot(const SoftHsmToken& token, const Bytes& hash,
                            std::optional<std::string> certificate = std::nullopt,
                            std::optional<std::string> uuid = std::nullopt, std::string pin = {}) {
    Sign request{token.slot_id_text, pin.empty() ? token.pin : pin, text::hex_lower(hash),
                 std::move(certificate), std::move(uuid)};
    // signature_result turns the library's answer into the protocol result, with separate data,
    // messages and errors.
    return signature_result(sign::sign_with_modules(modules_, request, hash));
  }

  // Owned by the suite through a raw pointer; it is static so the one fixture outlives every case.
  static SoftHsmFixture* fixture_;
  std::vector<pkcs11::LoadedModule> modules_;
};
// Stays null until SetUpTestSuite runs.
SoftHsmFixture* SoftHsmSigning::fixture_ = nullptr;

// Both tokens sign through the slot path; each check needs the certificate the answer returns to
// be the token's own, and the signature must verify against that certificate with OpenSSL.
TEST_F(SoftHsmSigning, SlotPathSignsWithTheKeyOfTheReturnedCertificate) {
  // Runs the same checks for the RSA token and the EC token; SCOPED_TRACE names the one that
  // failed.
  for (const auto* token : {&fx().rsa(), &fx().ec()}) {
    SCOPED_TRACE(token->label);
    const Bytes hash = sha256("belge " + token->label);
    auto result = sign_slot(*token, hash);
    ASSERT_TRUE(result.data.has_value()) << ::testing::PrintToString(result.errors);
    EXPECT_EQ(result.messages, std::vector<std::string>{"İmzalama başarılı"});
    EXPECT_TRUE(result.errors.empty());
    // Without a certificate in the request, data holds exactly certificate and signature, listed
    // in sorted key order.
    EXPECT_EQ(keys_of(*result.data), (std::vector<std::string>{"certificate", "signature"}));
    const Bytes certificate = b64(result.data->at("certificate"));
    EXPECT_EQ(certificate, token->cert);
    EXPECT_TRUE(verify_token_signature(certificate, hash, b64(result.data->at("signature"))));
  }
}

// Each token signs with its own certificate, given as LF PEM, CRLF PEM and bare base64. Each form
// hashes its own name, so no two cases sign the same bytes.
TEST_F(SoftHsmSigning, CertificatePathAcceptsPemWithLfOrCrlfAndBareBase64) {
  for (const auto* token : {&fx().rsa(), &fx().ec()}) {
    const std::pair<const char*, std::string> forms[] = {
        {"PEM LF", pem_of(*token)},
        {"PEM CRLF", crlf(pem_of(*token))},
        {"bare base64", bare_base64(*token)},
    };
    for (const auto& [name, certificate] : forms) {
      SCOPED_TRACE(token->label + " " + name);
      const Bytes hash = sha256(name);
      // The certificate path echoes the uuid back, and its data carries signature and uuid but no
      // certificate.
      auto result = sign_slot(*token, hash, certificate, "istek-42");
      ASSERT_TRUE(result.data.has_value()) << ::testing::PrintToString(result.errors);
      EXPECT_EQ(result.messages, std::vector<std::string>{"Sertifika ile imzalama başarılı"});
      EXPECT_TRUE(result.errors.empty());
      EXPECT_EQ(keys_of(*result.data), (std::vector<std::string>{"signature", "uuid"}));
      EXPECT_EQ(result.data->at("uuid"), "istek-42");
      EXPECT_TRUE(verify_token_signature(token->cert, hash, b64(result.data->at("signature"))));
    }
  }
}

// A certificate-path request without a uuid still answers a uuid field, holding the empty string.
TEST_F(SoftHsmSigning, CertificatePathWithoutUuidAnswersEmptyUuid) {
  const Bytes hash = sha256("uuid yok");
  auto result = sign_slot(fx().ec(), hash, bare_base64(fx().ec()));
  ASSERT_TRUE(result.data.has_value());
  EXPECT_EQ(result.data->at("uuid"), "");
  EXPECT_TRUE(verify_token_signature(fx().ec().cert, hash, b64(result.data->at("signature"))));
}

// An RSA key signs only a 32-byte hash (the length its DigestInfo declares) and refuses any
// other before the login: with a wrong PIN the answer is still the length error. An EC key
// signs every length, the empty hash included, and the signature verifies.
TEST_F(SoftHsmSigning, HashLengthsByKeyType) {
  // Probes the lengths around 32 (31, 32, 33) as well as the empty hash, one byte, 16 and 64.
  for (std::size_t length : {0, 1, 16, 31, 32, 33, 64}) {
    Bytes hash(length);
    // Fills the bytes 0xa0, 0xa1, and so on, so every length gives a distinct non-zero hash; at 64
    // bytes the last byte is 0xa0+63 = 0xdf, still inside a byte.
    for (std::size_t i = 0; i < length; ++i) hash[i] = static_cast<std::uint8_t>(0xa0 + i);
    for (const auto* token : {&fx().rsa(), &fx().ec()}) {
      for (bool with_certificate : {false, true}) {
        SCOPED_TRACE(token->label + ", " + std::to_string(length) +
                     (with_certificate ? " bytes, certificate path" : " bytes, slot path"));
        // The certificate path sends the certificate as bare base64; the slot path sends none.
        const std::optional<std::string> certificate =
            with_certificate ? std::optional(bare_base64(*token)) : std::nullopt;
        // Refused only for RSA with a length other than 32. For example, RSA with 31 or 33 bytes
        // is refused, RSA with 32 bytes signs, and EC signs every listed length, 0 included.
        const bool refused = token == &fx().rsa() && length != 32;
        // Refused cases send the wrong PIN "0000". The expected answer is still the length error,
        // not the PIN error, which shows the length check runs before the login. Accepted cases
        // use the real PIN.
        auto result = sign_slot(*token, hash, certificate, "u", refused ? "0000" : "");
        if (refused) {
          EXPECT_FALSE(result.data.has_value());
          // There are no messages at all, not even the slot-found text that the wrong-PIN failures
          // carry, so the refusal comes before the slot lookup.
          EXPECT_TRUE(result.messages.empty());
          EXPECT_EQ(result.errors,
                    std::vector<std::string>{
                        "RSA anahtarıyla imzalanacak hash 32 bayt (SHA-256) olmalı; gelen hash " +
                        std::to_string(length) + " bayt."});
          // There is no signature to verify for a refused request.
          continue;
        }
        ASSERT_TRUE(result.data.has_value()) << ::testing::PrintToString(result.errors);
        EXPECT_TRUE(verify_token_signature(token->cert, hash, b64(result.data->at("signature"))));
      }
    }
  }
}

// Every case below runs while the array is being built, in the listed order, against the RSA token
// with the same hash.
TEST_F(SoftHsmSigning, FailuresAnswerTheirTextsAndNoSignature) {
  const auto& rsa = fx().rsa();
  // The slot-found message; only the wrong-PIN cases, which get as far as the login, answer it.
  const std::string found =
      "Slot " + rsa.slot_id_text + " " + SoftHsmFixture::kModule + " içinde bulundu";
  const Bytes hash = sha256("x");
  struct Case {
    const char* name;
    SignatureResult result;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
  };
  std::string pem_with_blanks = pem_of(rsa);
  // Searches for the first line feed at or after offset 30. The 27-character BEGIN CERTIFICATE
  // header ends before that offset, so the two blanks land at the end of the first base64 body
  // line, which the certificate decoder must reject.
  pem_with_blanks.insert(pem_with_blanks.find('\n', 30), "  ");
  // A certificate from the other token and the token's own encryption certificate both count as
  // not matching the slot. Neither gives a message.
  Case cases[] = {
      {"wrong PIN",
       sign_slot(rsa, hash, std::nullopt, std::nullopt, "0000"),
       {found},
       {"Girdiğiniz PIN (şifre) hatalı. Lütfen kontrol edip tekrar deneyiniz."}},
      {"wrong PIN, certificate path",
       sign_slot(rsa, hash, pem_of(rsa), "u", "0000"),
       {found},
       {"Girdiğiniz PIN (şifre) hatalı. Lütfen kontrol edip tekrar deneyiniz."}},
      {"certificate of another token",
       sign_slot(rsa, hash, pem_of(fx().ec()), "u"),
       {},
       {"Gönderilen sertifika bu slot ile eşleşmiyor (id: " + rsa.slot_id_text + ")"}},
      {"encryption certificate of the same token",
       sign_slot(rsa, hash, text::base64_encode(rsa.enc_cert)),
       {},
       {"Gönderilen sertifika bu slot ile eşleşmiyor (id: " + rsa.slot_id_text + ")"}},
      {"PEM body line with trailing blanks",
       sign_slot(rsa, hash, pem_with_blanks),
       {},
       {"Sertifika Base64 formatına çevrilemedi"}},
  };
  // Each case must give no data and exactly its expected messages and errors.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.result.data.has_value());
    EXPECT_EQ(c.result.messages, c.messages);
    EXPECT_EQ(c.result.errors, c.errors);
  }
}

// Slot IDs parse as unsigned decimal text. An empty string, a sign, a leading space or a lone plus
// fail with the parse error. Values that parse but name no slot fail later, with the no-library
// error.
TEST_F(SoftHsmSigning, SlotIdsAreParsedStrictly) {
  const auto& ec = fx().ec();
  const Bytes hash = sha256("slot");
  struct Case {
    std::string slot_id;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"", {"Slot ID parse edilemedi: cannot parse integer from empty string"}},
      {"-3", {"Slot ID parse edilemedi: invalid digit found in string"}},
      {" 3", {"Slot ID parse edilemedi: invalid digit found in string"}},
      {"+", {"Slot ID parse edilemedi: invalid digit found in string"}},
      {"18446744073709551616", {"Slot ID parse edilemedi: number too large to fit in target type"}},
      {"18446744073709551615", {"E-imza ile uyumlu herhangi bir kütüphane bulunamadı"}},
      {"424242", {"E-imza ile uyumlu herhangi bir kütüphane bulunamadı"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("slot id '" + c.slot_id + "'");
    Sign request{c.slot_id, ec.pin, text::hex_lower(hash), std::nullopt, std::nullopt};
    // Calls sign_with_modules directly, without signature_result, and compares the raw result's
    // fields.
    auto result = sign::sign_with_modules(modules_, request, hash);
    EXPECT_FALSE(result.data.has_value());
    EXPECT_TRUE(result.messages.empty());
    EXPECT_EQ(result.errors, c.errors);
  }

  // A plus followed by digits is accepted and resolves to the same slot as the plain digits, even
  // though "+" on its own was rejected above.
  auto plus = sign::find_module_for_slot(modules_, "+" + ec.slot_id_text);
  ASSERT_TRUE(plus.data.has_value());
  EXPECT_EQ(plus.data->slot, ec.slot_id);
  EXPECT_EQ(plus.messages, std::vector<std::string>{"Slot " + ec.slot_id_text + " " +
                                                    SoftHsmFixture::kModule + " içinde bulundu"});
  // The request's hex field is empty, yet signing succeeds, because sign_with_modules signs the
  // hash bytes it is given separately.
  Sign request{"+" + ec.slot_id_text, ec.pin, "", std::nullopt, std::nullopt};
  EXPECT_TRUE(sign::sign_with_modules(modules_, request, hash).data.has_value());
}

// On a token with two signing-capable keys, the key of the returned
// certificate signs even when the other key comes first in the token's order.
TEST_F(SoftHsmSigning, SlotPathPicksTheKeyMatchingTheCertificateNotTheFirstSigningKey) {
  const auto& rsa = fx().rsa();
  ASSERT_TRUE(rsa.has_encryption_cert());
  // Reloads the module on each call, logs in, lists the private keys, expects exactly two, checks
  // that the first can sign and returns the first key's CKA_ID.
  auto first_key_id = [&]() -> Bytes {
    modules_ = {load_driver_in_process(SoftHsmFixture::kModule)};
    auto session = modules_[0].context->open_session(rsa.slot_id, CKF_SERIAL_SESSION);
    sign_lib::SecretText pin(rsa.pin);
    EXPECT_TRUE(session->login(CKU_USER, pin).ok());
    auto keys = session->find_class(CKO_PRIVATE_KEY);
    EXPECT_EQ(keys->size(), 2u);
    auto id = session->attribute(keys->front(), CKA_ID);
    auto can_sign = session->attribute(keys->front(), CKA_SIGN);
    // CKA_SIGN holds one CK_BBOOL byte, so a signing-capable key reads as {CK_TRUE}.
    EXPECT_EQ(*can_sign.value(), Bytes{CK_TRUE});
    (void)session->logout();
    return *id.value();
  };
  // SoftHSM orders objects by how it meets their files; re-import one key until the
  // encryption key (CKA_ID 02, CKA_SIGN true) comes first.
  const std::string module = SoftHsmFixture::kModule;
  // The fixture's key files are PKCS#8, as softhsm2-util --import takes them.
  auto reimport = [&](const std::string& id, const std::filesystem::path& key_pem,
                      const std::string& label) {
    // Points both command-line tools at the fixture's configuration.
    EnvOverlay env{{"SOFTHSM2_CONF", fx().conf_path().string()}};
    // Deletes the private key with this CKA_ID, then imports the same PKCS#8 file under the same
    // id and label. The key is unchanged, but its place in the token's object order can move.
    auto removed =
        run_process({"pkcs11-tool", "--module", module, "--token-label", rsa.label, "--login",
                     "--pin", rsa.pin, "--delete-object", "--type", "privkey", "--id", id},
                    env);
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    auto imported = run_process({"softhsm2-util", "--import", key_pem.string(), "--token",
                                 rsa.label, "--label", label, "--id", id, "--pin", rsa.pin},
                                env);
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
  };
  // Alternates re-importing key 01 and key 02 until key 02 comes first, and fails the test after
  // 16 tries.
  for (int attempt = 0; first_key_id() != Bytes{0x02}; ++attempt) {
    ASSERT_LT(attempt, 16) << "could not put the encryption key first";
    if (attempt % 2 == 0) {
      reimport("01", rsa.key_pem, rsa.key_label);
    } else {
      reimport("02", rsa.enc_key_pem, "Sifreleme Anahtari");
    }
  }

  const Bytes hash = sha256("iki anahtar");
  // With the encryption key first, a signer that took the first signing-capable key would not
  // match the signing certificate. The answer must return rsa.cert, and the signature must verify
  // against it.
  auto result = sign_slot(rsa, hash);
  ASSERT_TRUE(result.data.has_value()) << ::testing::PrintToString(result.errors);
  EXPECT_EQ(b64(result.data->at("certificate")), rsa.cert);
  EXPECT_TRUE(verify_token_signature(rsa.cert, hash, b64(result.data->at("signature"))));
}

// The PIN copy handed to C_Login is zero when released, whatever the login's outcome.
TEST_F(SoftHsmSigning, PinCopyIsZeroAtReleaseAfterSuccessAndFailure) {
  // Collects the secret copies released during a login; it is cleared for each PIN, so each round
  // sees only its own copy.
  ReleasedSecrets secrets;
  // First the real PIN, then a wrong one.
  for (const std::string& pin : {fx().rsa().pin, std::string("98765")}) {
    secrets.clear();
    auto login = sign::open_session_and_login(modules_, fx().rsa().slot_id_text, pin);
    // Login data is present only for the right PIN.
    EXPECT_EQ(login.data.has_value(), pin == fx().rsa().pin);
    ASSERT_EQ(secrets.released().size(), 1u);
    // The released copy is one byte longer than the PIN; for example "98765" gives 6 bytes, and
    // all 6 must be zero.
    EXPECT_EQ(secrets.released()[0].size(), pin.size() + 1);
    EXPECT_EQ(secrets.released()[0], Bytes(pin.size() + 1, 0));
  }
}

// A fake driver whose slot list fails stands before SoftHSM.
TEST_F(SoftHsmSigning, SlotFoundInSecondModuleWhileTheFirstCannotListSlots) {
  const auto& ec = fx().ec();
  FakeDrivers fakes;
  // The fake driver lists one slot with id 1, and its C_GetSlotList returns 0x5; the error text
  // below reports that code as CKR_GENERAL_ERROR.
  Json config = {{"slots", Json::array({{{"id", 1}}})}, {"rv", {{"C_GetSlotList", "0x5"}}}};
  // The fake module comes first and the loaded SoftHSM module second, so the lookup has to pass
  // the failing module.
  std::vector<pkcs11::LoadedModule> modules = {fakes.load("a.so", config), modules_[0]};
  auto lookup = sign::find_module_for_slot(modules, ec.slot_id_text);
  ASSERT_TRUE(lookup.data.has_value());
  // The lookup must point at this vector's second element, not at modules_.
  ASSERT_EQ(lookup.data->module, &modules[1]);
  EXPECT_EQ(lookup.messages, std::vector<std::string>{"Slot " + ec.slot_id_text + " " +
                                                      SoftHsmFixture::kModule + " içinde bulundu"});
  EXPECT_TRUE(lookup.errors.empty());

  // For an unknown slot, the failing module's error comes first, then the general no-library
  // error; the failure does not stop the scan.
  auto missing = sign::find_module_for_slot(modules, "424242");
  EXPECT_EQ(missing.errors,
            (std::vector<std::string>{
                modules[0].path +
                    " için slot okunamadı: GeneralError (CKR_GENERAL_ERROR) in C_GetSlotList",
                "E-imza ile uyumlu herhangi bir kütüphane bulunamadı"}));

  const Bytes hash = sha256("ikinci modül");
  Sign request{ec.slot_id_text, ec.pin, text::hex_lower(hash), std::nullopt, std::nullopt};
  // Signing also succeeds past the failing module.
  auto result = signature_result(sign::sign_with_modules(modules, request, hash));
  ASSERT_TRUE(result.data.has_value()) << ::testing::PrintToString(result.errors);
  EXPECT_TRUE(verify_token_signature(ec.cert, hash, b64(result.data->at("signature"))));
}

// Through the built worker: the wiring of the sign and change_pin requests, and that neither the
// PIN, the hash nor the certificate reaches app_trace.log.
std::string request_line(const sign_lib::protocol::WorkerRequest& request) {
  // Serializes the request to one protocol line; value() throws if serialization fails.
  return std::string(sign_lib::protocol::write_request(request).value().view());
}

// Parses one worker answer line. A parse error throws with the line attached, and std::get throws
// if the line is not a Signature response.
SignatureResult signature_of(const std::string& line) {
  auto response = sign_lib::protocol::read_response(line);
  if (!response) throw std::runtime_error(response.error() + ": " + line);
  return std::get<sign_lib::protocol::response::Signature>(response.value()).result;
}

TEST(WorkerProcessSigning, SignsThroughTheWorkerAndKeepsSecretsOutOfTheLog) {
  // This test uses a fixture of its own, because the requests below change both tokens' PINs.
  SoftHsmFixture fx;
  WorkerSandbox box;
  // Copies the SoftHSM module into the sandbox as the worker's driver, and the configuration
  // follows on the next line.
  box.add_driver(SoftHsmFixture::kModule, "softhsm2.so");
  box.set_softhsm_conf(fx.conf_path());
  const std::string pin = "Kx93PqL7";
  const std::string wrong_pin = "Wq55TzR1";
  const Bytes rsa_hash = sha256("sandbox rsa");
  const Bytes ec_hash = sha256("sandbox ec");
  // The RSA request sends this uppercase hex padded with a blank and a tab, so the worker must
  // trim the hex and read it case-insensitively. Both hex forms are later checked to be absent
  // from the log.
  std::string upper_hex = text::hex_lower(rsa_hash);
  for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  using sign_lib::protocol::request::ChangePin;
  // Five requests in one run, answered one line each, in order: two PIN changes to pin, then the
  // RSA slot path, then the EC certificate path with a CRLF PEM and a uuid, then RSA with the
  // wrong PIN. The last request's hash is 32 bytes, so only the PIN can fail.
  auto run = box.run_worker({
      request_line(ChangePin{fx.rsa().slot_id_text, fx.rsa().pin, pin}),
      request_line(ChangePin{fx.ec().slot_id_text, fx.ec().pin, pin}),
      request_line(
          Sign{fx.rsa().slot_id_text, pin, " " + upper_hex + "\t", std::nullopt, std::nullopt}),
      request_line(Sign{fx.ec().slot_id_text, pin, text::hex_lower(ec_hash), crlf(pem_of(fx.ec())),
                        "sayfa-7"}),
      request_line(Sign{fx.rsa().slot_id_text, wrong_pin, text::hex_lower(ec_hash), std::nullopt,
                        std::nullopt}),
  });
  ASSERT_EQ(run.exit_code, 0) << run.process.describe() << run.process.err;
  ASSERT_EQ(run.lines.size(), 5u);
  // The exact line fixes the field order: result, data, messages, errors.
  EXPECT_EQ(
      run.lines[0],
      R"({"result":"pin_changed","data":null,"messages":["PIN başarıyla değiştirildi."],"errors":[]})");

  auto rsa = signature_of(run.lines[2]);
  ASSERT_TRUE(rsa.data.has_value()) << run.lines[2];
  EXPECT_TRUE(verify_token_signature(fx.rsa().cert, rsa_hash, b64(rsa.data->at("signature"))));
  // A slot-path answer's data starts with certificate, while a certificate-path answer's data
  // starts with signature and ends with the uuid.
  EXPECT_NE(run.lines[2].find(R"("data":{"certificate":")"), std::string::npos) << run.lines[2];

  auto ec = signature_of(run.lines[3]);
  ASSERT_TRUE(ec.data.has_value()) << run.lines[3];
  EXPECT_TRUE(verify_token_signature(fx.ec().cert, ec_hash, b64(ec.data->at("signature"))));
  EXPECT_NE(run.lines[3].find(R"("data":{"signature":")"), std::string::npos) << run.lines[3];
  EXPECT_NE(run.lines[3].find(R"(","uuid":"sayfa-7"})"), std::string::npos) << run.lines[3];

  auto refused = signature_of(run.lines[4]);
  EXPECT_FALSE(refused.data.has_value());
  EXPECT_EQ(refused.errors,
            std::vector<std::string>{"Girdiğiniz PIN (şifre) hatalı. Lütfen kontrol edip tekrar "
                                     "deneyiniz."});

  const std::string log = box.app_trace_log();
  // These markers show that signing and driver calls were logged, which makes the absence checks
  // below meaningful.
  ASSERT_NE(log.find("RSA algosu tespit edildi"), std::string::npos) << log;
  ASSERT_NE(log.find("[PKCS11]"), std::string::npos) << log;
  const std::string cert_base64 = bare_base64(fx.ec());
  // The secrets are both PINs, every form of the hashes sent, and a 64-character slice of each
  // certificate's base64 starting at offset 64. Each must be absent from the log and from stderr.
  for (const std::string& secret :
       {pin, wrong_pin, upper_hex, text::hex_lower(rsa_hash), text::hex_lower(ec_hash),
        cert_base64.substr(64, 64), bare_base64(fx.rsa()).substr(64, 64)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(run.process.err.find(secret), std::string::npos) << secret;
  }
}

// "abc" has an odd number of hex digits, so decoding fails. The log shows the request but no
// [PKCS11] line, meaning no driver was touched.
TEST(WorkerProcessSigning, BadHashIsAnsweredWithoutScanningDrivers) {
  WorkerSandbox box;
  auto run = box.run_worker({request_line(Sign{"0", "1234", "abc", std::nullopt, std::nullopt})});
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(
      run.lines[0],
      R"({"result":"signature","data":null,"messages":[],"errors":["Hash hex olarak çözülemedi: Odd number of digits"]})");
  const std::string log = box.app_trace_log();
  EXPECT_NE(log.find("[WORKER] İstek: sign"), std::string::npos) << log;
  EXPECT_EQ(log.find("[PKCS11]"), std::string::npos) << log;
}

}  // namespace
