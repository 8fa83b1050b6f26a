// Listing and scanning against real SoftHSM2 tokens, in this process.
#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <algorithm>
#include <memory>
#include <string>

#include "sign_lib/common/openssl_ptr.hpp"
#include "sign_lib/common/text.hpp"
#include "sign_lib/tokens/certificate.hpp"
#include "sign_lib/tokens/certificate_listing.hpp"
#include "sign_lib/tokens/token_scan.hpp"
#include "support/in_process_driver.hpp"
#include "support/softhsm_fixture.hpp"

namespace {

using sign_lib::pkcs11::LoadedModule;
using sign_lib::protocol::CertificateInfo;
using sign_lib::protocol::TokenSlotInfo;

// OpenSSL's own rendering of the end of validity, "Dec 31 23:59:59 2027 GMT", with the offset
// written as the listing writes it.
std::string openssl_not_after(const std::vector<std::uint8_t>& der) {
  // Parses the DER into an X509 object and has OpenSSL print its notAfter time into a memory BIO.
  auto cert = sign_lib::tokens::parse_certificate_der(der);
  EXPECT_TRUE(cert.ok());
  sign_lib::BioPtr bio(BIO_new(BIO_s_mem()));
  ASN1_TIME_print(bio.get(), X509_get0_notAfter(cert.value().get()));
  char* data = nullptr;
  // BIO_get_mem_data points into the BIO's own buffer, which is not NUL-terminated, so the string
  // is built from the returned length.
  long length = BIO_get_mem_data(bio.get(), &data);
  std::string text(data, length);
  // Drops the trailing " GMT": "Dec 31 23:59:59 2027 GMT" becomes "Dec 31 23:59:59 2027+00:00".
  return text.substr(0, text.size() - 3) + "+00:00";
}

// The SoftHSM fixture and the in-process driver are created once for the whole suite. export_conf
// runs before the driver is loaded so the exported configuration is in place when the module
// starts.
class SoftHsmTokens : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new SoftHsmFixture();
    fixture_->export_conf();
    module_ = new LoadedModule(test_support::load_driver_in_process(SoftHsmFixture::kModule));
  }
  static void TearDownTestSuite() {
    // Objects are torn down in reverse order of creation: the module first, then the fixture it
    // was loaded for.
    delete module_;
    delete fixture_;
  }
  static const SoftHsmFixture& fx() { return *fixture_; }
  // Returns a vector holding a copy of the one loaded module, made anew on each call.
  static std::vector<LoadedModule> modules() { return {*module_}; }

  static SoftHsmFixture* fixture_;
  static LoadedModule* module_;
};
SoftHsmFixture* SoftHsmTokens::fixture_ = nullptr;
LoadedModule* SoftHsmTokens::module_ = nullptr;

// Linear search by slot id; the returned pointer points into list and is valid only while that
// vector lives unchanged, and nullptr means no match.
const CertificateInfo* find_certificate(const std::vector<CertificateInfo>& list,
                                        const std::string& slot_id) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const CertificateInfo& c) { return c.slot_id == slot_id; });
  return it == list.end() ? nullptr : &*it;
}

// Three slots are reported but only two signing certificates are listed, one per initialised
// token; exactly one message reports the failed session.
TEST_F(SoftHsmTokens, ListsTheSigningCertificateOfEachToken) {
  auto result = sign_lib::tokens::worker_list_certificates(modules());
  ASSERT_TRUE(result.data.has_value());
  EXPECT_TRUE(result.errors.empty());
  ASSERT_EQ(result.data->size(), 2u);
  // SoftHSM's free slot holds an uninitialised token too.
  ASSERT_FALSE(result.messages.empty());
  EXPECT_EQ(result.messages[0],
            std::string(SoftHsmFixture::kModule) + " için 3 adet kart bulundu:");
  // Each slot line is indented three spaces and numbered from [0].
  EXPECT_EQ(result.messages[1].substr(0, 7), "   [0] ");
  EXPECT_EQ(
      std::count_if(result.messages.begin(), result.messages.end(),
                    [](const std::string& m) { return m.ends_with(" session açılamadı: 0xE1"); }),
      1);

  // The references point at tokens owned by the suite-wide fixture, which outlives every test.
  struct Expected {
    const SoftHsmToken& token;
    std::string subject;
    std::vector<std::string> mechanisms;
  } expected[] = {
      {fx().rsa(),
       "C=TR, serialNumber=12345678901, CN=Test Kullanıcı RSA",
       {"CKM_RSA_PKCS", "CKM_SHA256_RSA_PKCS", "CKM_RSA_PKCS_PSS"}},
      {fx().ec(), "C=TR, OID(2.5.4.97)=NTRTR-0123456789, CN=Test Kullanıcı EC", {"CKM_ECDSA"}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.token.label);
    const CertificateInfo* info = find_certificate(*result.data, e.token.slot_id_text);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->label, e.token.cert_label);
    EXPECT_EQ(info->subject, e.subject);
    EXPECT_EQ(info->issuer, "C=TR, O=Inkwarden Test, CN=Inkwarden Test CA");
    // The expected value comes from OpenSSL's own rendering, so the listing has to match
    // ASN1_TIME_print apart from the offset suffix.
    EXPECT_EQ(info->not_after, openssl_not_after(e.token.cert));
    EXPECT_EQ(info->key_type, e.token.key_type);
    // Strict decoding of the listed base64 has to give back exactly the DER stored on the token.
    auto der = sign_lib::text::base64_decode_strict(info->base64);
    ASSERT_TRUE(der.has_value());
    EXPECT_EQ(*der, e.token.cert);
    // Only inclusion is checked: the token may report more mechanisms than these.
    for (const auto& name : e.mechanisms) {
      EXPECT_NE(std::find(info->mechanisms.begin(), info->mechanisms.end(), name),
                info->mechanisms.end())
          << name;
    }
    EXPECT_NE(std::find(result.messages.begin(), result.messages.end(),
                        "Slot " + e.token.slot_id_text + " sertifika bulundu: Imza Sertifikasi"),
              result.messages.end());
    // The count in this message has to equal the number of mechanisms listed for the slot.
    EXPECT_NE(std::find(result.messages.begin(), result.messages.end(),
                        "Slot " + e.token.slot_id_text + " mekanizmalar alındı (" +
                            std::to_string(info->mechanisms.size()) + " adet)"),
              result.messages.end());
  }
  // The encryption certificate (keyEncipherment only) is not listed.
  for (const auto& info : *result.data) {
    // Every listed entry is compared against the RSA token's encryption certificate, so that
    // certificate must not appear anywhere in the listing.
    EXPECT_NE(sign_lib::text::base64_decode_strict(info.base64), fx().rsa().enc_cert);
  }
}

// Unlike the listing, a scan writes no messages even though one slot holds an uninitialised token.
TEST_F(SoftHsmTokens, ScanDescribesEachTokenAndItsHolder) {
  auto result = sign_lib::tokens::worker_scan_tokens(modules());
  ASSERT_TRUE(result.data.has_value());
  EXPECT_TRUE(result.messages.empty());
  EXPECT_TRUE(result.errors.empty());
  struct Expected {
    const SoftHsmToken& token;
    std::string owner_cn;
    std::string id_number;
  } expected[] = {
      {fx().rsa(), "Test Kullanıcı RSA", "12345678901"},
      {fx().ec(), "Test Kullanıcı EC", "0123456789"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.token.label);
    auto it = std::find_if(result.data->begin(), result.data->end(), [&](const TokenSlotInfo& t) {
      return t.slot_id == e.token.slot_id_text;
    });
    ASSERT_NE(it, result.data->end());
    EXPECT_EQ(it->label, e.token.label);
    EXPECT_EQ(it->manufacturer, "SoftHSM project");
    EXPECT_EQ(it->model, "SoftHSM v2");
    EXPECT_FALSE(it->serial.empty());
    // trim_unicode leaving the serial unchanged shows the scan has already stripped padding around
    // it.
    EXPECT_EQ(it->serial, std::string(sign_lib::text::trim_unicode(it->serial)));
    EXPECT_EQ(it->owner_cn, e.owner_cn);
    EXPECT_EQ(it->id_number, e.id_number);
    EXPECT_EQ(it->dll_path, SoftHsmFixture::kModule);
  }
}

}  // namespace
