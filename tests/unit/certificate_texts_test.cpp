/*
 * Checks the text renderers for names, times, key types and mechanism codes. Names are built in
 * memory by make_name from (OID, string type, bytes) entries and run through a parameterized suite
 * whose case labels become the test names; two hand-encoded DER names show that decoded names
 * render the same way. The expected strings fix the format: ", " between RDNs, " + " inside one
 * RDN, no escaping, hex for types that are not text, one error text for an invalid name, and
 * OID(...) for types with no listed name.
 */
#include "sign_lib/tokens/certificate_texts.hpp"
#include "sign_lib/common/openssl_ptr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sign_lib/tokens/certificate.hpp"
#include "sign_lib/tokens/ck_text.hpp"
#include "support/test_certificates.hpp"

namespace {

using sign_lib::tokens::key_type_text;
using sign_lib::tokens::mechanism_name;
using sign_lib::tokens::name_to_text;
using sign_lib::tokens::parse_certificate_der;
using sign_lib::tokens::time_to_text;
using test_support::make_name;
using test_support::NameAttr;

constexpr int kUtf8 = V_ASN1_UTF8STRING;
constexpr int kPrintable = V_ASN1_PRINTABLESTRING;
constexpr int kBmp = V_ASN1_BMPSTRING;
// The result for the whole name as soon as one attribute fails to decode as text; types rendered
// as hex never cause it.
const std::string kInvalid = "<X509Error: Invalid X.509 name>";

struct NameCase {
  const char* what;
  std::vector<NameAttr> attrs;
  std::string expected;
};

class NameText : public testing::TestWithParam<NameCase> {};

TEST_P(NameText, Renders) {
  // Each case builds a fresh name. An entry flagged true, like OU in multi_valued_rdn, joins the
  // RDN before it and renders after " + ".
  EXPECT_EQ(name_to_text(make_name(GetParam().attrs).get()), GetParam().expected);
}

// The two arc cases mark the limit: an arc of 2^64 - 1 still prints dotted, while one more falls
// back to the OID's content octets in hex. A BMPString with an odd trailing byte drops that byte,
// while a lone surrogate makes the whole name invalid.
INSTANTIATE_TEST_SUITE_P(
    Names, NameText,
    testing::Values(
        NameCase{"empty", {}, ""},
        NameCase{"ordinary",
                 {{"2.5.4.6", kPrintable, "TR"},
                  {"2.5.4.5", kPrintable, "12345"},
                  {"2.5.4.3", kUtf8, "Test User"}},
                 "C=TR, serialNumber=12345, CN=Test User"},
        NameCase{"multi_valued_rdn",
                 {{"2.5.4.6", kPrintable, "TR"},
                  {"2.5.4.10", kUtf8, "Example"},
                  {"2.5.4.11", kUtf8, "Unit", true},
                  {"2.5.4.3", kUtf8, "X"}},
                 "C=TR, O=Example + OU=Unit, CN=X"},
        NameCase{"specials_unescaped", {{"2.5.4.3", kUtf8, "a,b+c=d \"q\""}}, "CN=a,b+c=d \"q\""},
        NameCase{"turkish_utf8", {{"2.5.4.3", kUtf8, "Çağrı Şen"}}, "CN=Çağrı Şen"},
        NameCase{"abbreviations",
                 {{"2.5.4.7", kUtf8, "l"},
                  {"2.5.4.8", kUtf8, "st"},
                  {"0.9.2342.19200300.100.1.25", V_ASN1_IA5STRING, "dc"},
                  {"1.2.840.113549.1.9.1", V_ASN1_IA5STRING, "a@b.tr"}},
                 "L=l, ST=st, DC=dc, Email=a@b.tr"},
        // Listed names win over OpenSSL's own (SN, GN, UID, ...).
        NameCase{"listed_names",
                 {{"2.5.4.4", kUtf8, "s"},
                  {"2.5.4.42", kUtf8, "g"},
                  {"0.9.2342.19200300.100.1.1", kUtf8, "u"},
                  {"2.5.4.46", kPrintable, "q"},
                  {"1.2.840.113549.1.9.2", kUtf8, "un"},
                  {"1.3.6.1.4.1.311.60.2.1.3", kPrintable, "TR"},
                  {"2.5.4.15", kUtf8, "b"},
                  {"2.5.4.9", kUtf8, "street"}},
                 "surname=s, givenName=g, uid=u, dnQualifier=q, unstructuredName=un, "
                 "msJurisdictionCountry=TR, businessCategory=b, streetAddress=street"},
        NameCase{"unnamed_attribute_types",
                 {{"2.5.4.97", kUtf8, "X1"},
                  {"2.5.4.65", kUtf8, "P"},
                  {"2.5.4.20", kPrintable, "1"},
                  {"1.2.3.4", kUtf8, "u"}},
                 "OID(2.5.4.97)=X1, OID(2.5.4.65)=P, OID(2.5.4.20)=1, OID(1.2.3.4)=u"},
        NameCase{
            "algorithm_oid_short_name", {{"1.2.840.113549.1.1.1", kUtf8, "r"}}, "rsaEncryption=r"},
        NameCase{"arc_of_64_bits",
                 {{"1.2.18446744073709551615", kUtf8, "v"}},
                 "OID(1.2.18446744073709551615)=v"},
        NameCase{"arc_beyond_64_bits",
                 {{"1.2.18446744073709551616", kUtf8, "v"}},
                 "OID(2a 82 80 80 80 80 80 80 80 80 00)=v"},
        NameCase{"octet_string", {{"2.5.4.3", V_ASN1_OCTET_STRING, "\x01\xAB"}}, "CN=01AB"},
        NameCase{"integer_hex", {{"2.5.4.3", V_ASN1_INTEGER, "\x0f"}}, "CN=0F"},
        NameCase{"universal_string_hex",
                 {{"2.5.4.3", V_ASN1_UNIVERSALSTRING, std::string("\0\0\0A", 4)}},
                 "CN=00000041"},
        NameCase{"bmp", {{"2.5.4.3", kBmp, std::string("\0A\0B", 4)}}, "CN=AB"},
        NameCase{"bmp_surrogate_pair",
                 {{"2.5.4.3", kBmp, std::string("\xD8\x3D\xDE\x00", 4)}},
                 "CN=\xF0\x9F\x98\x80"},
        NameCase{"bmp_odd_byte", {{"2.5.4.3", kBmp, std::string("\0A\x42", 3)}}, "CN=AB"},
        NameCase{"text_tags_raw",
                 {{"2.5.4.3", V_ASN1_T61STRING, "t"},
                  {"2.5.4.3", V_ASN1_NUMERICSTRING, "1"},
                  {"2.5.4.3", V_ASN1_VISIBLESTRING, "v"},
                  {"2.5.4.3", V_ASN1_GENERALSTRING, "g"},
                  {"2.5.4.3", V_ASN1_OBJECT_DESCRIPTOR, "o"}},
                 "CN=t, CN=1, CN=v, CN=g, CN=o"},
        NameCase{"invalid_utf8_anywhere",
                 {{"2.5.4.6", kPrintable, "TR"}, {"2.5.4.3", kUtf8, "ok\xC3"}},
                 kInvalid},
        NameCase{"invalid_printable", {{"2.5.4.10", kPrintable, "\xFF"}}, kInvalid},
        NameCase{"lone_surrogate", {{"2.5.4.3", kBmp, std::string("\xD8\x00\0A", 4)}}, kInvalid},
        NameCase{"invalid_bytes_in_hex_value_are_fine",
                 {{"2.5.4.3", V_ASN1_OCTET_STRING, "\xFF"}},
                 "CN=FF"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.what); });

// Names read from DER take the same path as names built in memory.
TEST(NameText, DecodedNames) {
  // SEQUENCE { SET { SEQUENCE { 2.5.4.3, BIT STRING 00 AB } } }
  const unsigned char bit_string[] = {0x30, 0x0d, 0x31, 0x0b, 0x30, 0x09, 0x06, 0x03,
                                      0x55, 0x04, 0x03, 0x03, 0x02, 0x00, 0xAB};
  // The BIT STRING renders as hex of all its content octets, the leading unused-bits octet
  // included.
  const unsigned char* p = bit_string;
  sign_lib::X509NamePtr name(d2i_X509_NAME(nullptr, &p, sizeof bit_string));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name_to_text(name.get()), "CN=00AB");

  // SET of two attributes, as encoded: O=Ex + OU=U (BMPString).
  const unsigned char two[] = {0x30, 0x1a, 0x31, 0x18, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04,
                               0x0a, 0x0c, 0x02, 'E',  'x',  0x30, 0x0b, 0x06, 0x03, 0x55,
                               0x04, 0x0b, 0x1e, 0x04, 0x00, 'U',  0x00, 'V'};
  // d2i advanced p past the first name, so p is set again before the second decode; reset frees
  // the first name.
  p = two;
  name.reset(d2i_X509_NAME(nullptr, &p, sizeof two));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name_to_text(name.get()), "O=Ex + OU=UV");
}

TEST(TimeText, Formats) {
  struct Case {
    const char* asn1;
    const char* expected;
  } cases[] = {
      {"20271231235959Z", "Dec 31 23:59:59 2027 +00:00"},
      {"20270307080509Z", "Mar  7 08:05:09 2027 +00:00"},
      {"20300101000000Z", "Jan  1 00:00:00 2030 +00:00"},
      {"270307080509Z", "Mar  7 08:05:09 2027 +00:00"},
      {"20510615120000Z", "Jun 15 12:00:00 2051 +00:00"},
      {"99991231235959Z", "Dec 31 23:59:59 9999 +00:00"},
  };
  // A two-digit UTCTime year 27 reads as 2027, days below 10 are space-padded to two columns, and
  // four-digit years up to 9999 print as given.
  for (const auto& c : cases) {
    sign_lib::Asn1TimePtr time(ASN1_TIME_new());
    ASSERT_EQ(ASN1_TIME_set_string(time.get(), c.asn1), 1) << c.asn1;
    EXPECT_EQ(time_to_text(time.get()), c.expected) << c.asn1;
  }
}

TEST(TimeText, UnreadableTime) {
  sign_lib::Asn1TimePtr time(ASN1_TIME_new());
  // Length -1 makes ASN1_STRING_set take the string's own length; forcing GeneralizedTime on these
  // ten characters, whose month is 13, leaves a time that cannot be read.
  ASN1_STRING_set(time.get(), "2027133199", -1);
  time->type = V_ASN1_GENERALIZEDTIME;
  EXPECT_TRUE(time_to_text(time.get()).starts_with("Invalid date: ")) << time_to_text(time.get());
}

TEST(KeyTypeText, FromSubjectPublicKeyAlgorithm) {
  struct Case {
    const char* kind;
    const char* expected;
  } cases[] = {{"RSA", "RSA"},
               {"RSA-PSS", "UNKNOWN (1.2.840.113549.1.1.10)"},
               {"EC", "EC"},
               {"ED25519", "UNKNOWN (1.3.101.112)"}};
  // Only RSA and EC get names; RSA-PSS and Ed25519 keys print UNKNOWN with their algorithm OID in
  // dotted form.
  for (const auto& c : cases) {
    test_support::CertificateShape shape;
    shape.key_kind = c.kind;
    auto cert = parse_certificate_der(test_support::make_certificate_der(shape));
    ASSERT_TRUE(cert.ok()) << cert.error();
    EXPECT_EQ(key_type_text(cert.value().get()), c.expected);
  }
}

TEST(MechanismName, TableAndHex) {
  struct Case {
    CK_MECHANISM_TYPE value;
    const char* expected;
  } cases[] = {
      {0x0, "CKM_RSA_PKCS_KEY_PAIR_GEN"},
      {0x1, "CKM_RSA_PKCS"},
      {0x40, "CKM_SHA256_RSA_PKCS"},
      {0x180, "CKA_ECDSA_PARAMS"},
      {0x1041, "CKM_ECDSA"},
      {0x1042, "0x1042"},
      {0x1046, "0x1046"},
      {0x104A, "CKM_ECDSA_SHA3_512"},
      {0x210A, "CKM_AES_KEY_WRAP_PAD"},
      {0x80000001, "0x80000001"},
  };
  // Codes found in the table print its text; 0x1042, 0x1046 and 0x80000001 have no entry and print
  // as 0x followed by uppercase hex.
  for (const auto& c : cases) EXPECT_EQ(mechanism_name(c.value), c.expected);
}

}  // namespace
