#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_certificates.hpp"
#include "tokens/certificate.hpp"
#include "tokens/ck_text.hpp"

namespace {

using namespace sign_lib::tokens;
using test_support::CertSpec;
using test_support::make_certificate_der;
using test_support::make_name;
using test_support::NameAttr;

TEST(ParseCertificateDer, IgnoresTrailingBytesAndRejectsGarbage) {
  auto der = make_certificate_der(CertSpec{});
  auto longer = der;
  longer.insert(longer.end(), {0x00, 0xFF, 0x30});
  auto parsed = parse_certificate_der(longer);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  unsigned char* again = nullptr;
  int length = i2d_X509(parsed.value().get(), &again);
  EXPECT_EQ(std::vector<std::uint8_t>(again, again + length), der);
  OPENSSL_free(again);

  std::vector<std::uint8_t> truncated(der.begin(), der.end() - 1);
  EXPECT_FALSE(parse_certificate_der(truncated).ok());
  auto garbage = parse_certificate_der(std::vector<std::uint8_t>{0x01, 0x02});
  ASSERT_FALSE(garbage.ok());
  EXPECT_FALSE(garbage.error().empty());
  EXPECT_FALSE(parse_certificate_der({}).ok());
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
    CertSpec spec;
    spec.key_usage = c.key_usage;
    spec.key_usage_copies = c.copies;
    auto cert = parse_certificate_der(make_certificate_der(spec));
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
  for (const auto& c : cases) {
    EXPECT_EQ(subject_common_name(make_name(c.attrs).get()), c.expected) << c.attrs[0].bytes;
  }
}

TEST(CleanCkText, FixedWidthFields) {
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
  for (const auto& c : cases) {
    EXPECT_EQ(clean_ck_text(c.bytes), c.expected);
  }
}

}  // namespace
