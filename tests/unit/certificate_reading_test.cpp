/*
 * Tests certificate parsing and the readers of subject fields, on certificates built by the test
 * helpers and on DER whose names OpenSSL would not encode. The small builders tlv, concat,
 * attribute, rdn and name_of assemble raw Name encodings. certificate_with_names splices these
 * into a signed certificate over placeholder names of the same length, so parse_certificate_der is
 * fed bytes no OpenSSL call would produce. Each parsed certificate then goes through the name,
 * common-name, digit, key-usage, key-type and time readers. The last tests cover key-usage
 * extensions, digit extraction, common-name cleaning and fixed-width token text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <string>
#include <vector>

#include "sign_lib/common/openssl_ptr.hpp"
#include "sign_lib/tokens/certificate.hpp"
#include "sign_lib/tokens/certificate_texts.hpp"
#include "sign_lib/tokens/ck_text.hpp"
#include "support/test_certificates.hpp"

namespace {

using namespace sign_lib::tokens;
using test_support::CertificateShape;
using test_support::make_certificate_der;
using test_support::make_name;
using test_support::NameAttr;

TEST(ParseCertificateDer, IgnoresTrailingBytesAndRejectsGarbage) {
  auto der = make_certificate_der(CertificateShape{});
  auto longer = der;
  longer.insert(longer.end(), {0x00, 0xFF, 0x30});
  auto parsed = parse_certificate_der(longer);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  unsigned char* encoded = nullptr;
  // Re-encoding must give back exactly the original DER, which shows the three appended bytes were
  // left unread rather than taken in; OsslBytes then owns the buffer that i2d_X509 allocated.
  int length = i2d_X509(parsed.value().get(), &encoded);
  sign_lib::OsslBytes again(encoded);
  EXPECT_EQ(std::vector<std::uint8_t>(again.get(), again.get() + length), der);

  std::vector<std::uint8_t> truncated(der.begin(), der.end() - 1);
  // A missing last byte, two stray bytes and an empty input must all fail.
  EXPECT_FALSE(parse_certificate_der(truncated).ok());
  auto garbage = parse_certificate_der(std::vector<std::uint8_t>{0x01, 0x02});
  ASSERT_FALSE(garbage.ok());
  EXPECT_FALSE(garbage.error().empty());
  EXPECT_FALSE(parse_certificate_der({}).ok());
}

using Der = std::vector<std::uint8_t>;

// Precondition: the content stays under 128 bytes, since its length is written as a single
// short-form octet.
Der tlv(std::uint8_t tag, const Der& content) {
  Der out{tag, static_cast<std::uint8_t>(content.size())};  // short form is enough here
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Der concat(std::initializer_list<Der> parts) {
  Der out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// SEQUENCE { 2.5.4.<arc>, value } with the value's tag octet as given.
Der attribute(std::uint8_t arc, std::uint8_t tag, const std::string& content) {
  // E.g. attribute(0x03, 0x0c, "CA") gives 30 09 06 03 55 04 03 0c 02 43 41: the OID TLV is 5
  // bytes and the value TLV 4, so the outer length is 9.
  return tlv(
      0x30, concat({{0x06, 0x03, 0x55, 0x04, arc}, tlv(tag, Der(content.begin(), content.end()))}));
}

// name_of wraps RDNs in a SEQUENCE and rdn wraps attributes in a SET (tag 0x31): the two layers of
// a Name.
Der name_of(std::initializer_list<Der> rdns) { return tlv(0x30, concat(rdns)); }
Der rdn(std::initializer_list<Der> attributes) { return tlv(0x31, concat(attributes)); }

// A certificate whose subject and issuer are the given encodings, which OpenSSL may refuse to
// build: placeholder names of the same length are replaced in the signed DER.
Der certificate_with_names(const Der& subject, const Der& issuer) {
  // The placeholder must encode to exactly name.size() bytes so the splice keeps every length in
  // the certificate valid. One CN holding a UTF8String of size - 13 characters does this, since
  // the SEQUENCE, SET, attribute SEQUENCE, OID and string headers add 13 bytes. So each name must
  // be longer than 13 bytes and short enough for short-form lengths.
  auto placeholder = [](const Der& name, char fill) {
    return std::vector<NameAttr>{
        {"2.5.4.3", V_ASN1_UTF8STRING, std::string(name.size() - 13, fill)}};
  };
  CertificateShape shape;
  // A signing bit is set so that every case also passes has_signing_key_usage.
  shape.key_usage = "critical,nonRepudiation";
  shape.subject = placeholder(subject, 'S');
  shape.issuer = placeholder(issuer, 'I');
  Der der = make_certificate_der(shape);
  // For each side, the placeholder's DER is rebuilt with make_name, found in the signed
  // certificate and overwritten byte for byte. The different fill letters keep the subject and
  // issuer placeholders from matching each other. Parsing still succeeds although the signed bytes
  // have changed.
  for (const auto& [attrs, replacement] :
       {std::pair{shape.subject, subject}, std::pair{shape.issuer, issuer}}) {
    unsigned char* encoded = nullptr;
    int length = i2d_X509_NAME(make_name(attrs).get(), &encoded);
    sign_lib::OsslBytes owner(encoded);
    Der old(encoded, encoded + length);
    auto at = std::search(der.begin(), der.end(), old.begin(), old.end());
    EXPECT_NE(at, der.end());
    std::copy(replacement.begin(), replacement.end(), at);
  }
  return der;
}

TEST(ParseCertificateDer, NamesThatOpenSslRefusesAreStillRead) {
  // The fixed other name for every case; it renders as CN=CA.
  const Der ordinary = name_of({rdn({attribute(0x03, 0x0c, "CA")})});
  struct Case {
    const char* what;
    Der subject;
    std::string subject_text;
    std::optional<std::string> common_name;
    std::optional<std::string> serial_digits;
  } cases[] = {
      {"octet_string",
       name_of(
           {rdn({attribute(0x03, 0x04, "\x01\xAB")}), rdn({attribute(0x05, 0x13, "No 12345")})}),
       "CN=01AB, serialNumber=No 12345", std::nullopt, "12345"},
      {"visible_string", name_of({rdn({attribute(0x03, 0x1a, "Ali")})}), "CN=Ali", std::nullopt,
       std::nullopt},
      {"invalid_utf8_elsewhere",
       name_of({rdn({attribute(0x0a, 0x0c, "ok\xC3")}), rdn({attribute(0x03, 0x0c, "Ali")})}),
       "<X509Error: Invalid X.509 name>", "Ali", std::nullopt},
      {"odd_bmp", name_of({rdn({attribute(0x03, 0x1e, std::string("\0A\x42", 3))})}), "CN=AB",
       std::nullopt, std::nullopt},
      // Only universal, primitive string tags are text: a context-specific [12] or a
      // constructed UTF8String CN is hex and names no holder.
      {"context_specific_tag", name_of({rdn({attribute(0x03, 0x8c, "Ali")})}), "CN=416C69",
       std::nullopt, std::nullopt},
      {"constructed_string",
       name_of({rdn({attribute(0x03, 0x2c,
                               "\x0c\x03"
                               "Ali")})}),
       "CN=0C03416C69", std::nullopt, std::nullopt},
      {"multi_valued_rdn",
       name_of({rdn({attribute(0x0a, 0x0c, "Ex"), attribute(0x0b, 0x02, "\x01")})}), "O=Ex + OU=01",
       std::nullopt, std::nullopt},
      {"sequence_value_content",
       name_of({rdn({attribute(0x03, 0x30, std::string("\x05\x00", 2))})}), "CN=0500", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each name is checked as subject with the ordinary issuer and then swapped in as issuer, so
    // both fields go through the same text path. In invalid_utf8_elsewhere the whole-name text
    // becomes the error marker, yet subject_common_name still returns Ali from the other RDN.
    Der der = certificate_with_names(c.subject, ordinary);
    auto cert = parse_certificate_der(der);
    ASSERT_TRUE(cert.ok()) << cert.error();
    EXPECT_EQ(name_to_text(cert.value().subject()), c.subject_text);
    EXPECT_EQ(name_to_text(cert.value().issuer()), "CN=CA");
    EXPECT_EQ(subject_common_name(cert.value().subject()), c.common_name);
    EXPECT_EQ(subject_attr_digits(cert.value().subject(), "2.5.4.5"), c.serial_digits);
    EXPECT_TRUE(has_signing_key_usage(cert.value().get()));
    EXPECT_EQ(key_type_text(cert.value().get()), "EC");
    // All cases share the helper's EC key and notAfter, so these lines show the splice left the
    // rest of the certificate readable.
    EXPECT_EQ(time_to_text(X509_get0_notAfter(cert.value().get())), "Dec 31 23:59:59 2027 +00:00");

    // The same name as issuer.
    auto swapped = parse_certificate_der(certificate_with_names(ordinary, c.subject));
    ASSERT_TRUE(swapped.ok()) << swapped.error();
    EXPECT_EQ(name_to_text(swapped.value().issuer()), c.subject_text);
    EXPECT_EQ(name_to_text(swapped.value().subject()), "CN=CA");
  }

  // A malformed name (an RDN that is not a SET) still makes the certificate unreadable.
  Der not_a_set = name_of({tlv(0x30, attribute(0x03, 0x04, "\x01"))});
  EXPECT_FALSE(parse_certificate_der(certificate_with_names(not_a_set, ordinary)).ok());
}

TEST(HasSigningKeyUsage, NeedsOneReadableExtensionWithASigningBit) {
  struct Case {
    const char* key_usage;
    int copies;
    bool expected;
  } cases[] = {
      {"critical,digitalSignature", 1, true},
      {"critical,nonRepudiation", 1, true},
      {"digitalSignature,keyEncipherment", 1, true},
      {"critical,keyEncipherment,dataEncipherment", 1, false},
      {"", 0, false},
      {"critical,nonRepudiation", 2, false},
  };
  for (const auto& c : cases) {
    CertificateShape shape;
    shape.key_usage = c.key_usage;
    // Two copies of an otherwise valid nonRepudiation extension count as no signing usage, and an
    // empty string with 0 copies means no extension at all.
    shape.key_usage_copies = c.copies;
    auto cert = parse_certificate_der(make_certificate_der(shape));
    ASSERT_TRUE(cert.ok()) << cert.error();
    EXPECT_EQ(has_signing_key_usage(cert.value().get()), c.expected)
        << c.key_usage << " x" << c.copies;
  }
}

TEST(SubjectAttrDigits, FirstAttributeOfTheTypeOnly) {
  struct Case {
    std::vector<NameAttr> attrs;
    const char* oid;
    std::optional<std::string> expected;
  } cases[] = {
      {{{"2.5.4.97", V_ASN1_UTF8STRING, "ID-00"}}, "2.5.4.97", "00"},
      {{{"2.5.4.5", V_ASN1_PRINTABLESTRING, "No 12345"}}, "2.5.4.5", "12345"},
      {{{"2.5.4.97", V_ASN1_UTF8STRING, "NTRTR-0123456789"}}, "2.5.4.97", "0123456789"},
      {{{"2.5.4.97", V_ASN1_UTF8STRING, "ABC"}}, "2.5.4.97", std::nullopt},
      {{{"2.5.4.5", V_ASN1_PRINTABLESTRING, "A"}, {"2.5.4.5", V_ASN1_PRINTABLESTRING, "12"}},
       "2.5.4.5",
       std::nullopt},
      {{{"2.5.4.5", V_ASN1_NUMERICSTRING, "123"}}, "2.5.4.5", "123"},
      {{{"2.5.4.5", V_ASN1_IA5STRING, "T1-2"}}, "2.5.4.5", "12"},
      {{{"2.5.4.5", V_ASN1_BMPSTRING,
         std::string("\0"
                     "1",
                     2)}},
       "2.5.4.5",
       std::nullopt},
      {{{"2.5.4.5", V_ASN1_T61STRING, "12"}}, "2.5.4.5", std::nullopt},
      {{{"2.5.4.5", V_ASN1_UTF8STRING, "12\xFF"}}, "2.5.4.5", std::nullopt},
      {{{"2.5.4.3", V_ASN1_UTF8STRING, "12"}}, "2.5.4.5", std::nullopt},
  };
  // The cases show the rules: every digit of the value is kept in order and the rest dropped ("No
  // 12345" gives 12345, "T1-2" gives 12); a value with no digits gives nothing; only the first
  // attribute of the OID is read ("A" before "12" gives nothing); BMP, T61 and invalid UTF-8
  // values give nothing; and an attribute of another type is never consulted.
  for (const auto& c : cases) {
    EXPECT_EQ(subject_attr_digits(make_name(c.attrs).get(), c.oid), c.expected) << c.attrs[0].bytes;
  }
}

TEST(SubjectCommonName, StringTypesCleanedAndTrimmed) {
  struct Case {
    std::vector<NameAttr> attrs;
    std::optional<std::string> expected;
  } cases[] = {
      {{{"2.5.4.3", V_ASN1_UTF8STRING, "  Test Kullanıcı\t"}}, "Test Kullanıcı"},
      {{{"2.5.4.3", V_ASN1_UTF8STRING,
         "A\x01"
         "B\xC2\x85"
         "C\x7F"}},
       "ABC"},
      {{{"2.5.4.3", V_ASN1_PRINTABLESTRING, "   "}}, std::nullopt},
      {{{"2.5.4.3", V_ASN1_BMPSTRING, std::string("\0A", 2)}}, std::nullopt},
      {{{"2.5.4.3", V_ASN1_BMPSTRING, std::string("\0A", 2)}, {"2.5.4.3", V_ASN1_UTF8STRING, "B"}},
       std::nullopt},
      {{{"2.5.4.10", V_ASN1_UTF8STRING, "O"}, {"2.5.4.3", V_ASN1_IA5STRING, "Ali"}}, "Ali"},
  };
  // Surrounding spaces and tabs are trimmed and control characters are dropped, both C0 ones and
  // those in UTF-8 form. An all-space value gives nothing, and so does a BMPString CN, even when a
  // usable CN follows it. The CN need not be the first attribute of the name.
  for (const auto& c : cases) {
    EXPECT_EQ(subject_common_name(make_name(c.attrs).get()), c.expected) << c.attrs[0].bytes;
  }
}

TEST(CleanCkText, FixedWidthFields) {
  // Pads with spaces to the fixed width, as token text fields are stored; longer text is cut to
  // the width.
  auto field = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string expected;
  } cases[] = {
      {field("My Token", 32), "My Token"},
      {field(std::string("My\0Token", 8), 32), "MyToken"},
      {field("Bad\xFF"
             "Byte",
             16),
       "Bad\xEF\xBF\xBD"
       "Byte"},
      {field("\xE3\x80\x80 Kart\xC2\xA0", 16), "Kart"},
      {field(std::string(4, '\0'), 4), ""},
      {field("", 32), ""},
  };
  // An embedded NUL is removed, an invalid byte becomes the three-byte replacement sequence, and
  // multi-byte space characters at either end are trimmed like ASCII spaces; fields of only NULs
  // or only spaces give an empty string.
  for (const auto& c : cases) {
    EXPECT_EQ(clean_ck_text(c.bytes), c.expected);
  }
}

}  // namespace
