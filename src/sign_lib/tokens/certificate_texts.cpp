/*
 * Builds the display strings for certificate names, validity times, public key algorithms and
 * PKCS#11 mechanism values. name_to_text walks the name's entries: content_octets and value_text
 * turn each value into text, and label_of, built on oid_text, turns each type into a label.
 * oid_text falls back to the encoded bytes whenever the dotted form is unavailable or has an arc
 * beyond 64 bits, and label_of then wraps that form as well. Times go through ASN1_TIME_to_tm, and
 * mechanisms are looked up in a fixed table.
 */
#include "sign_lib/tokens/certificate_texts.hpp"

#include <fmt/format.h>
#include <openssl/objects.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "sign_lib/common/openssl_ptr.hpp"
#include "sign_lib/common/text.hpp"

namespace sign_lib::tokens {
namespace {

// Returned in place of the whole name as soon as any one entry's value cannot be turned into text.
constexpr std::string_view kInvalidName = "<X509Error: Invalid X.509 name>";

// Attribute labels looked up before any other registry: the abbreviations, then the short
// names of the name attributes (some differ from OpenSSL's own).
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kNameLabels{{
    {"2.5.4.3", "CN"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"1.2.840.113549.1.9.1", "Email"},
    {"2.5.4.0", "objectClass"},
    {"2.5.4.1", "aliasedEntryName"},
    {"2.5.4.2", "knowledgeInformation"},
    {"2.5.4.4", "surname"},
    {"2.5.4.5", "serialNumber"},
    {"2.5.4.9", "streetAddress"},
    {"2.5.4.12", "title"},
    {"2.5.4.13", "description"},
    {"2.5.4.14", "searchGuide"},
    {"2.5.4.15", "businessCategory"},
    {"2.5.4.16", "postalAddress"},
    {"2.5.4.17", "postalCode"},
    {"2.5.4.41", "name"},
    {"2.5.4.42", "givenName"},
    {"2.5.4.43", "initials"},
    {"2.5.4.44", "generationQualifier"},
    {"2.5.4.45", "uniqueIdentifier"},
    {"2.5.4.46", "dnQualifier"},
    {"1.2.840.113549.1.9.2", "unstructuredName"},
    {"0.9.2342.19200300.100.1.1", "uid"},
    {"1.3.6.1.4.1.311.60.2.1.1", "msJurisdictionLocality"},
    {"1.3.6.1.4.1.311.60.2.1.2", "msJurisdictionStateOrProvince"},
    {"1.3.6.1.4.1.311.60.2.1.3", "msJurisdictionCountry"},
}};

// Name attribute arcs whose other members have no short name (OpenSSL knows more of them,
// e.g. 2.5.4.97 and 2.5.4.65, which must print as OID(...)).
constexpr std::array<std::string_view, 3> kUnnamedAttributeArcs{
    "2.5.4.", "0.9.2342.19200300.100.1.", "1.3.6.1.4.1.311.60.2.1."};

// Searched linearly by mechanism_name; values not listed are printed as hex instead.
constexpr std::array<std::pair<CK_MECHANISM_TYPE, std::string_view>, 38> kMechanismNames{{
    {0x0, "CKM_RSA_PKCS_KEY_PAIR_GEN"},
    {0x1, "CKM_RSA_PKCS"},
    {0x3, "CKM_RSA_X_509"},
    {0x6, "CKM_SHA1_RSA_PKCS"},
    {0x9, "CKM_RSA_PKCS_OAEP"},
    {0xD, "CKM_RSA_PKCS_PSS"},
    {0xE, "CKM_SHA1_RSA_PKCS_PSS"},
    {0x40, "CKM_SHA256_RSA_PKCS"},
    {0x41, "CKM_SHA384_RSA_PKCS"},
    {0x42, "CKM_SHA512_RSA_PKCS"},
    {0x43, "CKM_SHA256_RSA_PKCS_PSS"},
    {0x180, "CKA_ECDSA_PARAMS"},
    {0x250, "CKM_SHA256"},
    {0x255, "CKM_SHA224"},
    {0x260, "CKM_SHA384"},
    {0x270, "CKM_SHA512"},
    {0x2B0, "CKM_SHA3_256"},
    {0x2B5, "CKM_SHA3_224"},
    {0x2C0, "CKM_SHA3_384"},
    {0x2D0, "CKM_SHA3_512"},
    {0x1040, "CKM_ECDSA_KEY_PAIR_GEN"},
    {0x1041, "CKM_ECDSA"},
    {0x1043, "CKM_ECDSA_SHA224"},
    {0x1044, "CKM_ECDSA_SHA256"},
    {0x1045, "CKM_ECDSA_SHA384"},
    {0x1047, "CKM_ECDSA_SHA3_224"},
    {0x1048, "CKM_ECDSA_SHA3_256"},
    {0x1049, "CKM_ECDSA_SHA3_384"},
    {0x104A, "CKM_ECDSA_SHA3_512"},
    {0x1054, "CKM_RSA_AES_KEY_WRAP"},
    {0x1080, "CKM_AES_KEY_GEN"},
    {0x1081, "CKM_AES_ECB"},
    {0x1082, "CKM_AES_CBC"},
    {0x1085, "CKM_AES_CBC_PAD"},
    {0x1086, "CKM_AES_CTR"},
    {0x1087, "CKM_AES_GCM"},
    {0x2109, "CKM_AES_KEY_WRAP"},
    {0x210A, "CKM_AES_KEY_WRAP_PAD"},
}};

// Indexed by tm_mon, which time_to_text first checks lies in 0..11.
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// True when a decimal arc does not fit in 64 bits.
bool arc_exceeds_64_bits(std::string_view arc) {
  // The largest 64-bit unsigned value in decimal.
  constexpr std::string_view kMax = "18446744073709551615";
  while (arc.size() > 1 && arc.front() == '0') arc.remove_prefix(1);
  // With leading zeros gone, more digits means larger, and at equal length a character comparison
  // equals a numeric one: "18446744073709551616" has 20 digits and compares greater than kMax, so
  // it returns true.
  return arc.size() > kMax.size() || (arc.size() == kMax.size() && arc > kMax);
}

// The OID's encoded content bytes as lower-case hex pairs separated by blanks; an OID of length
// zero gives an empty string.
std::string oid_bytes_text(const ASN1_OBJECT* oid) {
  const unsigned char* data = OBJ_get0_data(oid);
  std::string out;
  for (std::size_t i = 0; i < OBJ_length(oid); ++i) {
    if (i != 0) out += ' ';
    out += fmt::format("{:02x}", data[i]);
  }
  return out;
}

// Priority is kNameLabels, then OpenSSL's short name, then "OID(...)" around whatever oid_text
// returned, including its hex-bytes form.
std::string label_of(const ASN1_OBJECT* type) {
  std::string dotted = oid_text(type);
  for (const auto& [oid, label] : kNameLabels) {
    if (oid == dotted) return std::string(label);
  }
  bool unnamed_attribute = false;
  // An OID on one of these arcs that missed kNameLabels skips OpenSSL's short names, so every
  // attribute on those arcs is either one of our labels or OID(...).
  for (std::string_view arc : kUnnamedAttributeArcs) {
    if (dotted.starts_with(arc)) unnamed_attribute = true;
  }
  if (!unnamed_attribute) {
    int nid = OBJ_obj2nid(type);
    if (nid != NID_undef) {
      // A known NID without a short name falls through to OID(...).
      if (const char* short_name = OBJ_nid2sn(nid)) return short_name;
    }
  }
  return "OID(" + dotted + ")";
}

// The value's content octets. OpenSSL keeps a BIT STRING without its leading unused-bits
// octet, so that one is encoded again, and a SEQUENCE with its tag and length, which are cut.
std::vector<unsigned char> content_octets(const ASN1_STRING* value) {
  const unsigned char* data = ASN1_STRING_get0_data(value);
  int length = ASN1_STRING_length(value);
  // A SEQUENCE value is stored with its own tag and length; only when its header parses without
  // error (bit 0x80 clear) and really is a SEQUENCE are just the content bytes returned, otherwise
  // the stored bytes are used as they are.
  if (ASN1_STRING_type(value) == V_ASN1_SEQUENCE && length > 0) {
    const unsigned char* p = data;
    long content_length = 0;
    int tag = 0, xclass = 0;
    if (!(ASN1_get_object(&p, &content_length, &tag, &xclass, length) & 0x80) &&
        tag == V_ASN1_SEQUENCE) {
      return std::vector<unsigned char>(p, p + content_length);
    }
  }
  if (ASN1_STRING_type(value) != V_ASN1_BIT_STRING) {
    // Every other non-BIT STRING type already holds bare content; a negative length is clamped to
    // an empty result.
    return std::vector<unsigned char>(data, data + std::max(length, 0));
  }
  unsigned char* encoded = nullptr;
  // Re-encoding the BIT STRING to DER restores the unused-bits octet; the content taken after the
  // header therefore starts with that octet. A failed encoding or header parse yields an empty
  // vector.
  int der_length = i2d_ASN1_BIT_STRING(const_cast<ASN1_BIT_STRING*>(value), &encoded);
  OsslBytes der(encoded);
  std::vector<unsigned char> out;
  if (der_length > 0) {
    const unsigned char* p = der.get();
    long content_length = 0;
    int tag = 0, xclass = 0;
    if (!(ASN1_get_object(&p, &content_length, &tag, &xclass, der_length) & 0x80)) {
      out.assign(p, p + content_length);
    }
  }
  return out;
}

// Big-endian UTF-16; an odd last byte is one more unit. Nothing for unpaired surrogates.
std::optional<std::string> bmp_to_utf8(const std::vector<unsigned char>& bytes) {
  std::vector<char16_t> units;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    // Big-endian pairs, e.g. bytes 00 41 42 give units 0x0041 and 0x0042 ("AB"); the lone 42
    // becomes a unit with a zero high byte.
    units.push_back(i + 1 < bytes.size() ? char16_t((bytes[i] << 8) | bytes[i + 1])
                                         : char16_t(bytes[i]));
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate must be followed by a low one, otherwise the whole value is rejected.
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      // Combines the pair, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; ++i
      // consumes the low unit.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    text::append_utf8(out, unit);
  }
  return out;
}

// Nothing only for text that is not valid UTF-8 or for a bad BMPString; name_to_text turns that
// into kInvalidName.
std::optional<std::string> value_text(const ASN1_STRING* value) {
  int tag = ASN1_STRING_type(value);
  std::vector<unsigned char> bytes = content_octets(value);
  if (is_text_tag(tag)) {
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Text-tagged content is passed through unchanged when it is valid UTF-8, with no conversion
    // from other character sets.
    if (!text::is_valid_utf8(view)) return std::nullopt;
    return std::string(view);
  }
  if (tag == V_ASN1_BMPSTRING) return bmp_to_utf8(bytes);
  std::string hex;
  // Any other type prints as upper-case hex of its content with no separators, e.g. 01 FF gives
  // "01FF".
  for (unsigned char b : bytes) hex += fmt::format("{:02X}", b);
  return hex;
}

}  // namespace

// BMPString is not among these tags; value_text converts it separately.
bool is_text_tag(int tag) {
  switch (tag) {
    case 7:
    case 12:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 25:
    case 26:
    case 27:
      return true;
    default:
      return false;
  }
}

std::string oid_text(const ASN1_OBJECT* oid) {
  std::array<char, 128> small{};
  // With the last argument 1, only the numeric form is produced; the return value is the full text
  // length even when the buffer is too small.
  int length = OBJ_obj2txt(small.data(), small.size(), oid, 1);
  if (length < 0) return oid_bytes_text(oid);
  std::string dotted;
  // A length of 128 or more means the text was cut, so a second call fills a buffer of exactly
  // length + 1.
  if (static_cast<std::size_t>(length) < small.size()) {
    dotted.assign(small.data(), length);
  } else {
    std::vector<char> large(length + 1);
    OBJ_obj2txt(large.data(), large.size(), oid, 1);
    dotted.assign(large.data(), length);
  }
  std::string_view rest = dotted;
  // Splits on dots: "1.2" checks "1" and then "2"; an empty result skips the loop and is returned
  // as it is.
  while (!rest.empty()) {
    std::size_t dot = rest.find('.');
    if (arc_exceeds_64_bits(rest.substr(0, dot))) return oid_bytes_text(oid);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return dotted;
}

std::string name_to_text(const X509_NAME* name) {
  std::string out;
  int previous_set = -1;
  // An empty name gives an empty string.
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    auto value = value_text(X509_NAME_ENTRY_get_data(entry));
    if (!value) return std::string(kInvalidName);
    int set = X509_NAME_ENTRY_set(entry);
    // Neighbouring entries with the same RDN set index are joined by " + ", others by ", "; sets
    // 0, 1, 1 give "a=1, b=2 + c=3".
    if (i != 0) out += set == previous_set ? " + " : ", ";
    previous_set = set;
    out += label_of(X509_NAME_ENTRY_get_object(entry));
    out += '=';
    out += *value;
  }
  return out;
}

std::string time_to_text(const ASN1_TIME* time) {
  std::tm tm{};
  // A null time, a failed conversion or a month outside 0..11 all give this fixed text, which
  // keeps the kMonths index in range.
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1 || tm.tm_mon < 0 || tm.tm_mon > 11) {
    return "Invalid date: the time is not a valid UTC date and time";
  }
  // The day is padded with a space to width 2, the clock fields with zeros, and tm_year counts
  // years from 1900.
  return fmt::format("{} {:>2} {:02}:{:02}:{:02} {} +00:00", kMonths[tm.tm_mon], tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

std::string key_type_text(const ASN1_OBJECT* algorithm) {
  std::string dotted = oid_text(algorithm);
  // The dotted forms of the RSA and EC public key algorithm identifiers; any other OID is reported
  // inside the UNKNOWN text.
  if (dotted == "1.2.840.113549.1.1.1") return "RSA";
  if (dotted == "1.2.840.10045.2.1") return "EC";
  return "UNKNOWN (" + dotted + ")";
}

std::string key_type_text(const X509* certificate) {
  const ASN1_OBJECT* algorithm = nullptr;
  X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate);
  if (key == nullptr ||
      X509_PUBKEY_get0_param(const_cast<ASN1_OBJECT**>(&algorithm), nullptr, nullptr, nullptr,
                             key) != 1 ||
      algorithm == nullptr) {
    // A missing key or algorithm is shown with an empty OID.
    return "UNKNOWN ()";
  }
  return key_type_text(algorithm);
}

std::string mechanism_name(CK_MECHANISM_TYPE mechanism) {
  for (const auto& [value, name] : kMechanismNames) {
    if (value == mechanism) return std::string(name);
  }
  // Upper-case hex without padding, e.g. 0x1F.
  return fmt::format("0x{:X}", mechanism);
}

}  // namespace sign_lib::tokens
