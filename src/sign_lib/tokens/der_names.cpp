#include "sign_lib/tokens/der_names.hpp"
#include "sign_lib/tokens/certificate_texts.hpp"

#include <openssl/objects.h>

namespace sign_lib::tokens {
namespace {

using Bytes = std::span<const std::uint8_t>;

// One DER element: tag class, constructed bit, tag number, content and the whole encoding.
struct Tlv {
  int tag_class = 0;
  bool constructed = false;
  std::uint64_t number = 0;
  Bytes content;
  Bytes whole;
};

// Reads the element at the start of `in` (definite lengths only) and moves `in` past it.
std::optional<Tlv> read_tlv(Bytes& in) {
  std::size_t at = 0;
  if (in.empty()) return std::nullopt;
  const std::uint8_t first = in[at++];
  Tlv tlv;
  tlv.tag_class = first >> 6;
  tlv.constructed = (first & 0x20) != 0;
  tlv.number = first & 0x1F;
  if (tlv.number == 0x1F) {
    tlv.number = 0;
    for (std::uint8_t b = 0x80; b & 0x80;) {
      if (at >= in.size() || tlv.number > (UINT32_MAX >> 7)) return std::nullopt;
      b = in[at++];
      tlv.number = (tlv.number << 7) | (b & 0x7F);
    }
  }
  if (at >= in.size()) return std::nullopt;
  std::size_t length = in[at++];
  if (length & 0x80) {
    std::size_t octets = length & 0x7F;
    if (octets == 0 || octets > sizeof(std::size_t)) return std::nullopt;
    for (length = 0; octets > 0; --octets) {
      if (at >= in.size()) return std::nullopt;
      length = (length << 8) | in[at++];
    }
  }
  if (length > in.size() - at) return std::nullopt;
  tlv.content = in.subspan(at, length);
  tlv.whole = in.first(at + length);
  in = in.subspan(at + length);
  return tlv;
}

bool is_universal(const Tlv& tlv, bool constructed, std::uint64_t number) {
  return tlv.tag_class == 0 && tlv.constructed == constructed && tlv.number == number;
}

void append_tlv(std::vector<std::uint8_t>& out, std::uint8_t tag, Bytes content) {
  out.push_back(tag);
  std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    std::uint8_t octets[sizeof n];
    int count = 0;
    for (; n != 0; n >>= 8) octets[count++] = static_cast<std::uint8_t>(n);
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count > 0) out.push_back(octets[--count]);
  }
  out.insert(out.end(), content.begin(), content.end());
}

// A universal, primitive value keeps its tag number where the name texts read the type
// (strings of text and BMPString). Any other value (another type, a context-specific or
// application tag, a constructed encoding) is only ever printed as the hex of its content, so
// it is kept as an OCTET STRING holding that content.
int stored_type(const Tlv& value) {
  const bool universal_primitive = value.tag_class == 0 && !value.constructed;
  if (universal_primitive && (value.number == V_ASN1_BMPSTRING ||
                              (value.number < 64 && is_text_tag(static_cast<int>(value.number))))) {
    return static_cast<int>(value.number);
  }
  return V_ASN1_OCTET_STRING;
}

// Appends one attribute, to a new RDN or to the last one (`set` 0 or -1). The entry is added
// with a placeholder first because adding copies it through an encoding that would refuse the
// value.
bool add_attribute(X509_NAME* name, const Tlv& type, const Tlv& value, int set) {
  const unsigned char* p = type.whole.data();
  Asn1ObjectPtr object(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(type.whole.size())));
  if (!object) return false;
  const unsigned char placeholder[] = {'x'};
  X509NameEntryPtr entry(
      X509_NAME_ENTRY_create_by_OBJ(nullptr, object.get(), V_ASN1_UTF8STRING, placeholder, 1));
  if (!entry) return false;
  const bool added = X509_NAME_add_entry(name, entry.get(), -1, set) == 1;
  if (!added || value.content.size() > INT32_MAX) return false;
  X509_NAME_ENTRY* stored = X509_NAME_get_entry(name, X509_NAME_entry_count(name) - 1);
  return X509_NAME_ENTRY_set_data(stored, stored_type(value), value.content.data(),
                                  static_cast<int>(value.content.size())) == 1;
}

// Name ::= SEQUENCE OF SET OF SEQUENCE { OBJECT IDENTIFIER, ANY }.
X509NamePtr decode_name(const Tlv& encoded) {
  if (!is_universal(encoded, true, 16)) return nullptr;
  X509NamePtr name(X509_NAME_new());
  if (!name) return nullptr;
  for (Bytes rdns = encoded.content; !rdns.empty();) {
    auto rdn = read_tlv(rdns);
    if (!rdn || !is_universal(*rdn, true, 17)) return nullptr;
    int set = 0;
    for (Bytes attributes = rdn->content; !attributes.empty(); set = -1) {
      auto attribute = read_tlv(attributes);
      if (!attribute || !is_universal(*attribute, true, 16)) return nullptr;
      Bytes parts = attribute->content;
      auto type = read_tlv(parts);
      if (!type || !is_universal(*type, false, 6)) return nullptr;
      auto value = read_tlv(parts);
      if (!value || !parts.empty()) return nullptr;
      if (!add_attribute(name.get(), *type, *value, set)) return nullptr;
    }
  }
  return name;
}

// The top-level fields of a certificate's TBSCertificate and where its names stand.
struct CertificateFields {
  std::vector<Tlv> fields;
  std::size_t issuer_at = 0;
  std::size_t subject_at = 0;
  Bytes after_tbs;  // signature algorithm and value
};

std::optional<CertificateFields> read_certificate_fields(Bytes in) {
  auto certificate = read_tlv(in);
  if (!certificate || !is_universal(*certificate, true, 16)) return std::nullopt;
  CertificateFields out;
  out.after_tbs = certificate->content;
  auto tbs = read_tlv(out.after_tbs);
  if (!tbs || !is_universal(*tbs, true, 16)) return std::nullopt;
  for (Bytes rest = tbs->content; !rest.empty();) {
    auto field = read_tlv(rest);
    if (!field) return std::nullopt;
    out.fields.push_back(*field);
  }
  // An explicit [0] version comes first when present.
  const std::size_t first =
      !out.fields.empty() && out.fields[0].tag_class == 2 && out.fields[0].number == 0 ? 1 : 0;
  out.issuer_at = first + 2;
  out.subject_at = first + 4;
  if (out.fields.size() <= out.subject_at) return std::nullopt;
  return out;
}

// Whether a well-formed name holds a value that is not universal and primitive.
bool has_tagged_value(const Tlv& encoded) {
  if (!is_universal(encoded, true, 16)) return false;
  for (Bytes rdns = encoded.content; !rdns.empty();) {
    auto rdn = read_tlv(rdns);
    if (!rdn || !is_universal(*rdn, true, 17)) return false;
    for (Bytes attributes = rdn->content; !attributes.empty();) {
      auto attribute = read_tlv(attributes);
      if (!attribute || !is_universal(*attribute, true, 16)) return false;
      Bytes parts = attribute->content;
      auto type = read_tlv(parts);
      auto value = type ? read_tlv(parts) : std::nullopt;
      if (!value) return false;
      if (value->tag_class != 0 || value->constructed) return true;
    }
  }
  return false;
}

}  // namespace

bool names_hold_tagged_values(std::span<const std::uint8_t> der) {
  auto read = read_certificate_fields(der);
  return read && (has_tagged_value(read->fields[read->issuer_at]) ||
                  has_tagged_value(read->fields[read->subject_at]));
}

std::optional<NamesSetAside> set_names_aside(std::span<const std::uint8_t> der) {
  auto read = read_certificate_fields(der);
  if (!read) return std::nullopt;
  const auto& fields = read->fields;

  NamesSetAside out;
  out.issuer = decode_name(fields[read->issuer_at]);
  out.subject = decode_name(fields[read->subject_at]);
  if (!out.issuer || !out.subject) return std::nullopt;

  static constexpr std::uint8_t kEmptyName[] = {0x30, 0x00};
  std::vector<std::uint8_t> tbs_content;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Bytes bytes =
        i == read->issuer_at || i == read->subject_at ? Bytes(kEmptyName) : fields[i].whole;
    tbs_content.insert(tbs_content.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::uint8_t> certificate_content;
  append_tlv(certificate_content, 0x30, tbs_content);
  certificate_content.insert(certificate_content.end(), read->after_tbs.begin(),
                             read->after_tbs.end());
  append_tlv(out.der, 0x30, certificate_content);
  return out;
}

}  // namespace sign_lib::tokens
