// Listing and scanning failure paths that only a scripted driver can show.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "sign_lib/common/text.hpp"
#include "sign_lib/tokens/certificate_listing.hpp"
#include "sign_lib/tokens/token_scan.hpp"
#include "support/fake_drivers.hpp"
#include "support/process.hpp"
#include "support/test_certificates.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using sign_lib::pkcs11::Library;
using sign_lib::pkcs11::LoadedModule;
using sign_lib::protocol::CertificateInfo;
using sign_lib::protocol::TokenSlotInfo;
using sign_lib::tokens::worker_list_certificates;
using sign_lib::tokens::worker_scan_tokens;
using test_support::CertificateShape;
using test_support::NameAttr;
using Texts = std::vector<std::string>;

// Renders the generated DER as lowercase hex, the form the fake driver config takes for an
// object's value_hex.
std::string cert_hex(const CertificateShape& shape) {
  return sign_lib::text::hex_lower(test_support::make_certificate_der(shape));
}

// The key kind defaults to EC; among the shared certificates only nonrep_rsa passes RSA, which the
// listing then reports as key_type "RSA".
CertificateShape shape_of(std::vector<NameAttr> subject, std::string key_usage,
                          std::string kind = "EC") {
  CertificateShape shape;
  shape.subject = std::move(subject);
  shape.key_usage = std::move(key_usage);
  shape.key_kind = std::move(kind);
  return shape;
}

// Certificates shared by the cases (made once: key generation is the slow part).
struct Certs {
  std::string sign = cert_hex(shape_of({{"2.5.4.6", V_ASN1_PRINTABLESTRING, "TR"},
                                        {"2.5.4.97", V_ASN1_UTF8STRING, "ID-00"},
                                        {"2.5.4.5", V_ASN1_PRINTABLESTRING, "No 12345"},
                                        {"2.5.4.3", V_ASN1_UTF8STRING, "İmza Sahibi"}},
                                       "critical,digitalSignature"));
  std::string nonrep_rsa = cert_hex(shape_of({{"2.5.4.97", V_ASN1_UTF8STRING, "ABC"},
                                              {"2.5.4.5", V_ASN1_PRINTABLESTRING, "No 12345"},
                                              {"2.5.4.3", V_ASN1_UTF8STRING, "RSA Sahibi"}},
                                             "critical,nonRepudiation", "RSA"));
  // Key encipherment only, so the holder search passes over it when a signing certificate follows.
  std::string encrypt = cert_hex(shape_of(
      {{"2.5.4.5", V_ASN1_PRINTABLESTRING, "111"}, {"2.5.4.3", V_ASN1_UTF8STRING, "Sifreleme"}},
      "critical,keyEncipherment"));
  // No key usage at all, and a CN with blanks and a control byte; when it is the first certificate
  // that parses, the scan expects owner "Birinci" and id "1".
  std::string no_usage = cert_hex(shape_of(
      {{"2.5.4.5", V_ASN1_PRINTABLESTRING, "1"}, {"2.5.4.3", V_ASN1_UTF8STRING, " Birinci\x01 "}},
      ""));
  // The CN is a BMPString, and the scan expects an empty owner_cn for it while id_number still
  // comes from serialNumber as "77".
  std::string bmp_cn =
      cert_hex(shape_of({{"2.5.4.5", V_ASN1_PRINTABLESTRING, "77"},
                         {"2.5.4.3", V_ASN1_BMPSTRING, std::string("\0A\0l\0i", 6)}},
                        "critical,digitalSignature"));
};

// A function-local static, built on the first call and shared by every test after it, so key
// generation runs once per program.
const Certs& certs() {
  static const Certs made;
  return made;
}

// A certificate object as the fake driver reads it: class 1, certificate_type 0, a fixed id "01",
// the given label and the DER as hex.
Json cert_object(const std::string& hex, const std::string& label) {
  return {{"class", 1},
          {"certificate_type", 0},
          {"label", label},
          {"id_hex", "01"},
          {"value_hex", hex}};
}

// The default mechanisms 1 and 0x1041 come back from the listing as CKM_RSA_PKCS and CKM_ECDSA; a
// number without a name is shown as hex, as 0x1042 is.
Json slot(int id, Json objects, Json mechanisms = Json::array({1, 0x1041})) {
  return {{"id", id}, {"mechanisms", mechanisms}, {"objects", std::move(objects)}};
}

// Calls of the driver's log that start with `prefix`.
std::size_t count_calls(const FakeDrivers& fakes, const std::string& name,
                        const std::string& prefix) {
  // Prefixes are matched literally, so "C_FindObjects " with its trailing space counts neither
  // C_FindObjectsInit nor C_FindObjectsFinal.
  auto lines = fakes.call_lines(name);
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
}

// Every session the driver's log names was closed.
void expect_sessions_closed(const FakeDrivers& fakes, const std::string& name) {
  std::set<std::string> used, closed;
  for (const auto& line : fakes.call_lines(name)) {
    // Lines naming no session are skipped; 9 is the length of " session=".
    auto at = line.find(" session=");
    if (at == std::string::npos) continue;
    // The id runs to the next space, or to the end of the line when find returns npos, since
    // substr clamps the count.
    std::string session = line.substr(at + 9, line.find(' ', at + 9) - (at + 9));
    (line.starts_with("C_CloseSession ") ? closed : used).insert(session);
  }
  // Equal sets mean each session used was also closed; being sets, a session used many times
  // counts once.
  EXPECT_EQ(used, closed) << name;
}

std::vector<std::string> labels(const std::vector<CertificateInfo>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.label);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Certificate listing

TEST(ListingWithFakes, EveryDriverIsAskedAboutEverySlot) {
  FakeDrivers fakes;
  auto a = fakes.load("a.so",
                      {{"slots", {slot(1, {cert_object(certs().sign, "A imza")}, {1, 0x1042})}}});
  auto b = fakes.load(
      "b.so", {{"slots", {slot(2, {cert_object(certs().nonrep_rsa, "B imza")}, {0x1041})}}});
  // The expected messages show every driver asked about every slot id found: a.so finds slot 1 and
  // fails to open slot 2 with 0x3, then b.so fails on slot 1 and finds slot 2.
  auto result = worker_list_certificates({a, b});

  ASSERT_TRUE(result.data.has_value());
  EXPECT_EQ(result.messages, (Texts{
                                 a.path + " için 1 adet kart bulundu: Slot { slot_id: 1 }",
                                 b.path + " için 1 adet kart bulundu: Slot { slot_id: 2 }",
                                 "Slot 1 sertifika bulundu: A imza",
                                 "Slot 1 mekanizmalar alındı (2 adet)",
                                 "Slot 2 session açılamadı: 0x3",
                                 "Slot 1 session açılamadı: 0x3",
                                 "Slot 2 sertifika bulundu: B imza",
                                 "Slot 2 mekanizmalar alındı (1 adet)",
                             }));
  EXPECT_TRUE(result.errors.empty());
  ASSERT_EQ(result.data->size(), 2u);
  const CertificateInfo& first = (*result.data)[0];
  EXPECT_EQ(first.slot_id, "1");
  EXPECT_EQ(first.subject, "C=TR, OID(2.5.4.97)=ID-00, serialNumber=No 12345, CN=İmza Sahibi");
  EXPECT_EQ(first.issuer, "CN=Test CA");
  EXPECT_EQ(first.not_after, "Dec 31 23:59:59 2027 +00:00");
  EXPECT_EQ(first.mechanisms, (Texts{"CKM_RSA_PKCS", "0x1042"}));
  EXPECT_EQ(first.key_type, "EC");
  // base64 carries the certificate DER itself; decoding it and rendering hex gives back the
  // generated certificate.
  EXPECT_EQ(sign_lib::text::hex_lower(*sign_lib::text::base64_decode_strict(first.base64)),
            certs().sign);
  const CertificateInfo& second = (*result.data)[1];
  EXPECT_EQ(second.slot_id, "2");
  EXPECT_EQ(second.mechanisms, (Texts{"CKM_ECDSA"}));
  EXPECT_EQ(second.key_type, "RSA");
  // Read-only sessions, each closed again once its slot is done.
  EXPECT_EQ(count_calls(fakes, "a.so", "C_OpenSession slot=1 flags=0x4"), 1u);
  expect_sessions_closed(fakes, "a.so");
  expect_sessions_closed(fakes, "b.so");
}

TEST(ListingWithFakes, FailedSlotQueryOfOneDriver) {
  FakeDrivers fakes;
  // broken fails its slot query with 0x30; empty has a slot but no token in it.
  auto broken = fakes.load("broken.so", {{"rv", {{"C_GetSlotList", "0x30"}}}});
  auto empty = fakes.load("empty.so", {{"slots", {{{"id", 1}, {"token_present", false}}}}});
  // No token anywhere: the slot query's error stays.
  auto none = worker_list_certificates({broken, empty});
  // With no token on any driver there is no data at all, and broken's slot error is the only error
  // kept.
  EXPECT_FALSE(none.data.has_value());
  EXPECT_EQ(none.messages, (Texts{empty.path + " için takılı bir kart bulunamadı."}));
  ASSERT_EQ(none.errors.size(), 1u);
  EXPECT_TRUE(none.errors[0].starts_with(broken.path + " için slot okunamadı: ")) << none.errors[0];
  EXPECT_NE(none.errors[0].find("C_GetSlotList"), std::string::npos);

  // With a token on the other driver the failure is dropped.
  auto working = fakes.load("working.so", {{"slots", {slot(1, {cert_object(certs().sign, "x")})}}});
  // Once another driver yields a token, data is present and broken's slot failure appears in
  // neither errors nor messages.
  auto some = worker_list_certificates({broken, working});
  ASSERT_TRUE(some.data.has_value());
  EXPECT_EQ(some.data->size(), 1u);
  EXPECT_TRUE(some.errors.empty());
  for (const auto& m : some.messages) EXPECT_EQ(m.find("slot okunamadı"), std::string::npos) << m;
}

TEST(ListingWithFakes, OnlyTheFirstTenObjectsAreRead) {
  FakeDrivers fakes;
  Json objects = Json::array();
  // Twelve qualifying objects in one slot, of which the listing keeps only the first ten.
  for (int i = 0; i < 12; ++i)
    objects.push_back(cert_object(certs().sign, "c" + std::to_string(i)));
  auto driver = fakes.load("d.so", {{"slots", {slot(5, objects)}}});
  auto result = worker_list_certificates({driver});
  ASSERT_TRUE(result.data.has_value());
  EXPECT_EQ(labels(*result.data),
            (Texts{"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"}));
  for (const auto& info : *result.data)
    EXPECT_EQ(info.mechanisms, (Texts{"CKM_RSA_PKCS", "CKM_ECDSA"}));
  // The mechanism message comes once per certificate read, so ten times for one slot.
  EXPECT_EQ(std::count(result.messages.begin(), result.messages.end(),
                       "Slot 5 mekanizmalar alındı (2 adet)"),
            10);
  // A single C_FindObjects call and a single Final: the search is not repeated to reach the last
  // two objects.
  EXPECT_EQ(count_calls(fakes, "d.so", "C_FindObjects "), 1u);
  EXPECT_EQ(count_calls(fakes, "d.so", "C_FindObjectsFinal"), 1u);
}

TEST(ListingWithFakes, ObjectsThatDoNotQualify) {
  // Unparseable bytes, an encryption-only certificate, one without key usage, one whose attribute
  // read fails and one without a label; none qualifies.
  const Json unusable = {
      {{"class", 1}, {"certificate_type", 0}, {"label", "garbage"}, {"value_hex", "0102"}},
      cert_object(certs().encrypt, "encrypt"),
      cert_object(certs().no_usage, "no usage"),
      {{"class", 1},
       {"certificate_type", 0},
       {"label", "fails"},
       {"value_hex", certs().sign},
       {"fail_attributes", {0x11}}},
      {{"class", 1}, {"certificate_type", 0}, {"value_hex", certs().sign}},  // no label
  };
  FakeDrivers fakes;
  auto without = fakes.load("without.so", {{"slots", {slot(1, unusable)}}});
  auto none = worker_list_certificates({without});
  ASSERT_TRUE(none.data.has_value());
  EXPECT_TRUE(none.data->empty());
  // Two of these objects each yield a C_GetAttributeValue error; the others are dropped without
  // one.
  EXPECT_EQ(none.errors, (Texts{"Slot 1: C_GetAttributeValue başarısız",
                                "Slot 1: C_GetAttributeValue başarısız"}));
  // The only message is the driver's card-found line, since no certificate was found.
  EXPECT_EQ(none.messages.size(), 1u);

  // One qualifying certificate drops the driver's errors. Labels are read as they are: blanks
  // kept, invalid UTF-8 replaced.
  Json with = unusable;
  // The trailing blanks are kept: labels are not trimmed.
  with.push_back(cert_object(certs().nonrep_rsa, "İmza  "));
  Json raw_label = cert_object(certs().sign, "");
  // The raw label bytes end in 0xFF, which is not valid UTF-8, so the label comes back with U+FFFD
  // in its place.
  raw_label["attributes"] = {{"3", "496d7a61ff"}};
  with.push_back(raw_label);
  // An empty mechanism list yields "mekanizma bulunamadı" after each certificate found, as the
  // expected messages show.
  auto driver = fakes.load("with.so", {{"slots", {slot(1, with, Json::array())}}});
  auto some = worker_list_certificates({driver});
  ASSERT_TRUE(some.data.has_value());
  // Certificates keep the order of their objects in the slot.
  EXPECT_EQ(labels(*some.data), (Texts{"İmza  ", "Imza\xEF\xBF\xBD"}));
  EXPECT_TRUE(some.errors.empty());
  EXPECT_EQ(
      some.messages,
      (Texts{driver.path + " için 1 adet kart bulundu: Slot { slot_id: 1 }",
             "Slot 1 sertifika bulundu: İmza  ", "Slot 1 için mekanizma bulunamadı",
             "Slot 1 sertifika bulundu: Imza\xEF\xBF\xBD", "Slot 1 için mekanizma bulunamadı"}));
}

TEST(ListingWithFakes, MechanismListProblemsKeepTheCertificate) {
  struct Case {
    const char* what;
    Json config;
    Texts slot_messages;
  } cases[] = {
      {"missing",
       {{"missing", {"C_GetMechanismList"}}},
       {"Slot 1 sertifika bulundu: s",
        "Slot 1: C_GetMechanismList sağlayıcı tarafından sunulmadı"}},
      // The count failure is an error of a driver that has a certificate, so it is dropped.
      {"count_fails", {{"rv", {{"C_GetMechanismList", "0x30"}}}}, {"Slot 1 sertifika bulundu: s"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDrivers fakes;
    c.config["slots"] = {slot(1, {cert_object(certs().sign, "s")})};
    auto driver = fakes.load("m.so", c.config);
    auto result = worker_list_certificates({driver});
    ASSERT_TRUE(result.data.has_value());
    ASSERT_EQ(result.data->size(), 1u);
    // Mechanism problems leave the certificate in the result with an empty list.
    EXPECT_TRUE((*result.data)[0].mechanisms.empty());
    EXPECT_TRUE(result.errors.empty());
    Texts expected{driver.path + " için 1 adet kart bulundu: Slot { slot_id: 1 }"};
    expected.insert(expected.end(), c.slot_messages.begin(), c.slot_messages.end());
    EXPECT_EQ(result.messages, expected);
  }
}

TEST(ListingWithFakes, DriverFunctionListProblems) {
  // The five functions the listing needs; a null function list reports all of them as missing.
  const std::string all_missing =
      "PKCS#11 sağlayıcısı gerekli fonksiyonları sunmuyor (eksik: C_OpenSession, "
      "C_FindObjectsInit, C_FindObjects, C_FindObjectsFinal, C_GetAttributeValue). Sertifikalar "
      "listelenemiyor.";
  struct Case {
    const char* what;
    const char* variant;
    Json config;
    Texts driver_messages;
    Texts errors;
  } cases[] = {
      {"call_fails",
       "libfake_pkcs11_v3.so",
       {{"rv", {{"C_GetFunctionList", 6}}}},
       {"C_GetFunctionList çağrısı başarısız: 0x6"},
       {}},
      {"no_list", "libfake_pkcs11_v3.so", {{"null_function_list", true}}, {}, {all_missing}},
      {"functions_missing",
       "libfake_pkcs11.so",
       {{"missing", {"C_GetAttributeValue", "C_FindObjects"}}},
       {},
       {"PKCS#11 sağlayıcısı gerekli fonksiyonları sunmuyor (eksik: C_FindObjects, "
        "C_GetAttributeValue). Sertifikalar listelenemiyor."}},
      {"search_fails",
       "libfake_pkcs11.so",
       {{"rv", {{"C_FindObjectsInit", "0x30"}}}},
       {},
       {"Slot 1: C_FindObjectsInit başarısız"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDrivers fakes;
    c.config["slots"] = {slot(1, {cert_object(certs().sign, "s")})};
    // The variant picks the fake library build; the v3 build is the one given the function-list
    // failures.
    auto driver = fakes.load("f.so", c.config, c.variant);
    auto result = worker_list_certificates({driver});
    ASSERT_TRUE(result.data.has_value());
    // In every case the slot is still counted, but no certificate comes out.
    EXPECT_TRUE(result.data->empty());
    Texts expected{driver.path + " için 1 adet kart bulundu: Slot { slot_id: 1 }"};
    expected.insert(expected.end(), c.driver_messages.begin(), c.driver_messages.end());
    EXPECT_EQ(result.messages, expected);
    // A failed C_GetFunctionList call is only a message, while missing functions and a failed
    // search are errors.
    EXPECT_EQ(result.errors, c.errors);
    // Sessions opened before a failure are closed all the same.
    expect_sessions_closed(fakes, "f.so");
  }
}

// A library handle without C_GetFunctionList beside a context that can query slots.
LoadedModule without_function_list(FakeDrivers& fakes, const Json& config) {
  // The context is loaded normally so that slot queries still work through ctx.so.
  LoadedModule module = fakes.load("ctx.so", config);
  // The nolist build is copied under a name of its own inside the fakes directory before it is
  // opened.
  fs::copy_file(FakeDrivers::variant("libfake_pkcs11_nolist.so"), fakes.path("nolist.so"));
  auto library = Library::open(fakes.path("nolist.so"));
  // A failed open throws, so the tests stop at setup instead of running on a bad module.
  if (!library) throw std::runtime_error(library.error());
  // Only the library handle is swapped, so slots come from ctx.so while the function-list symbol
  // lookup fails.
  module.library = library.value();
  return module;
}

TEST(ListingWithFakes, LibraryWithoutFunctionListSymbol) {
  FakeDrivers fakes;
  auto module =
      without_function_list(fakes, {{"slots", {slot(1, {cert_object(certs().sign, "s")})}}});
  auto result = worker_list_certificates({module});
  ASSERT_TRUE(result.data.has_value());
  EXPECT_TRUE(result.data->empty());
  // The first message is the driver's card-found line; the second is the symbol failure.
  ASSERT_EQ(result.messages.size(), 2u);
  EXPECT_EQ(result.messages[1], "C_GetFunctionList sembolü alınamadı");
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_NE(result.errors[0].find("C_GetFunctionList"), std::string::npos) << result.errors[0];
}

// ---------------------------------------------------------------------------------------------
// Token scan

TEST(ScanWithFakes, TokenTextsAreCleaned) {
  // Each text is padded with blanks to its fixed field width, then passed to the fake as hex
  // bytes.
  auto field = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return sign_lib::text::hex_lower(std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  FakeDrivers fakes;
  // Raw token fields: NUL and ESC in the manufacturer, a 0xFF byte in the model, and a tab and
  // U+0085 in the serial.
  auto driver = fakes.load("t.so", {{"slots",
                                     {{{"id", 7},
                                       {"token_hex",
                                        {{"label", field("My Token", 32)},
                                         {"manufacturer", field(std::string("Fa\0ke\x1b", 6), 32)},
                                         {"model", field("M\xFFX", 16)},
                                         {"serial", field("\t00\xC2\x85"
                                                          "12",
                                                          16)}}}}}}});
  auto result = worker_scan_tokens({driver});
  ASSERT_TRUE(result.data.has_value());
  EXPECT_TRUE(result.errors.empty());
  EXPECT_TRUE(result.messages.empty());
  ASSERT_EQ(result.data->size(), 1u);
  const TokenSlotInfo& token = (*result.data)[0];
  EXPECT_EQ(token.slot_id, "7");
  EXPECT_EQ(token.label, "My Token");
  // Padding is trimmed and control characters are dropped, so "Fa\0ke\x1b" becomes "Fake".
  EXPECT_EQ(token.manufacturer, "Fake");
  // The invalid 0xFF byte is replaced with U+FFFD.
  EXPECT_EQ(token.model, "M\xEF\xBF\xBDX");
  EXPECT_EQ(token.serial, "0012");
  // Slot 7 has no objects, so no holder name or id number is found.
  EXPECT_EQ(token.owner_cn, "");
  EXPECT_EQ(token.id_number, "");
  EXPECT_EQ(token.dll_path, driver.path);
}

TEST(ScanWithFakes, TokenInformationFailures) {
  struct Case {
    const char* what;
    const char* variant;
    Json config;
    std::string inner;
  } cases[] = {
      {"rv", "libfake_pkcs11.so", {{"rv", {{"C_GetTokenInfo", "0x30"}}}}, "C_GetTokenInfo rv=0x30"},
      {"missing",
       "libfake_pkcs11.so",
       {{"missing", {"C_GetTokenInfo"}}},
       "C_GetTokenInfo fonksiyonu yok"},
      {"list_call_fails",
       "libfake_pkcs11_v3.so",
       {{"rv", {{"C_GetFunctionList", 5}}}},
       "fonksiyon listesi alınamadı"},
      {"no_list",
       "libfake_pkcs11_v3.so",
       {{"null_function_list", true}},
       "fonksiyon listesi alınamadı"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDrivers fakes;
    // Two slots show that the token-info failure is reported once per slot.
    c.config["slots"] = {slot(3, Json::array()), slot(4, Json::array())};
    auto driver = fakes.load("i.so", c.config, c.variant);
    auto result = worker_scan_tokens({driver});
    ASSERT_TRUE(result.data.has_value());
    EXPECT_TRUE(result.data->empty());
    EXPECT_TRUE(result.messages.empty());
    // A token-info failure goes to errors only; the slot adds no data and no message.
    EXPECT_EQ(result.errors, (Texts{"Slot 3 token bilgisi alınamadı: " + c.inner,
                                    "Slot 4 token bilgisi alınamadı: " + c.inner}));
  }
  FakeDrivers fakes;
  // Here the nolist module makes the symbol lookup fail for the single slot.
  auto module = without_function_list(fakes, {{"slots", {slot(3, Json::array())}}});
  auto result = worker_scan_tokens({module});
  ASSERT_EQ(result.errors.size(), 1u);
  // The error ends with loader detail, so only its start is compared.
  EXPECT_TRUE(result.errors[0].starts_with(
      "Slot 3 token bilgisi alınamadı: C_GetFunctionList sembolü yok: "))
      << result.errors[0];
}

TEST(ScanWithFakes, HolderFromTheSigningCertificate) {
  // An object without a certificate type whose value the holder search cannot use as a
  // certificate.
  const Json garbage = {{"class", 1}, {"value_hex", "3003020101"}};
  struct Case {
    const char* what;
    Json objects;
    Json extra_config;
    std::string owner_cn;
    std::string id_number;
  } cases[] = {
      {"signing_after_encryption",
       {cert_object(certs().encrypt, "e"), cert_object(certs().sign, "s")},
       Json::object(),
       "İmza Sahibi",
       "00"},
      {"identifier_without_digits",
       {cert_object(certs().nonrep_rsa, "n")},
       Json::object(),
       "RSA Sahibi",
       "12345"},
      {"first_parsed_without_signing_usage",
       {garbage, cert_object(certs().no_usage, "a"), cert_object(certs().encrypt, "b")},
       Json::object(),
       "Birinci",
       "1"},
      {"bmp_common_name", {cert_object(certs().bmp_cn, "b")}, Json::object(), "", "77"},
      {"no_certificates", Json::array(), Json::object(), "", ""},
      {"search_fails",
       {cert_object(certs().sign, "s")},
       {{"rv", {{"C_FindObjectsInit", "0x30"}}}},
       "",
       ""},
      {"value_unreadable",
       {cert_object(certs().sign, "s")},
       {{"rv", {{"C_GetAttributeValue", "0x30"}}}},
       "",
       ""},
      {"session_fails",
       {cert_object(certs().sign, "s")},
       {{"rv", {{"C_OpenSession", "0xB3"}}}},
       "",
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDrivers fakes;
    Json config = c.extra_config;
    // Slot 2 always holds a signing certificate, so there are two tokens even when slot 1's lookup
    // fails; only slot 1's holder fields are checked.
    config["slots"] = {slot(1, c.objects), slot(2, {cert_object(certs().sign, "s")})};
    auto driver = fakes.load("h.so", config);
    auto result = worker_scan_tokens({driver});
    ASSERT_TRUE(result.data.has_value());
    // Holder lookup failures leave the fields empty and never become errors.
    EXPECT_TRUE(result.errors.empty());
    ASSERT_EQ(result.data->size(), 2u);
    EXPECT_EQ((*result.data)[0].owner_cn, c.owner_cn);
    EXPECT_EQ((*result.data)[0].id_number, c.id_number);
    expect_sessions_closed(fakes, "h.so");
  }
}

TEST(ScanWithFakes, FailedSlotQueryAndEmptyDrivers) {
  FakeDrivers fakes;
  auto broken = fakes.load("broken.so", {{"rv", {{"C_GetSlotList", "0x30"}}}});
  auto empty = fakes.load("empty.so", {{"slots", {{{"id", 1}, {"token_present", false}}}}});
  auto working = fakes.load("working.so", {{"slots", {slot(9, Json::array())}}});

  // A driver whose only slot has no token gives no data, messages or errors, unlike the listing,
  // which reports a "kart bulunamadı" message.
  auto none = worker_scan_tokens({empty});
  ASSERT_TRUE(none.data.has_value());
  EXPECT_TRUE(none.data->empty());
  EXPECT_TRUE(none.messages.empty());
  EXPECT_TRUE(none.errors.empty());

  // Unlike the listing, the scan keeps broken's slot error even though working found a token.
  auto some = worker_scan_tokens({broken, working});
  ASSERT_TRUE(some.data.has_value());
  ASSERT_EQ(some.data->size(), 1u);
  EXPECT_EQ((*some.data)[0].slot_id, "9");
  EXPECT_EQ((*some.data)[0].dll_path, working.path);
  ASSERT_EQ(some.errors.size(), 1u);
  EXPECT_TRUE(some.errors[0].starts_with(broken.path + " için slot okunamadı: ")) << some.errors[0];
  EXPECT_NE(some.errors[0].find("C_GetSlotList"), std::string::npos);
}

}  // namespace
