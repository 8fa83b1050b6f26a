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

// The value keeps its tag number where the name texts read the type (strings of text and
// BMPString); any other value is only ever printed as the hex of its content, so it is kept as
// an OCTET STRING holding that content.
int stored_type(std::uint64_t number) {
  if (number == V_ASN1_BMPSTRING || (number < 64 && is_text_tag(static_cast<int>(number)))) {
    return static_cast<int>(number);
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
  return X509_NAME_ENTRY_set_data(stored, stored_type(value.number), value.content.data(),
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

}  // namespace

std::optional<NamesSetAside> set_names_aside(std::span<const std::uint8_t> der) {
  Bytes in = der;
  auto certificate = read_tlv(in);
  if (!certificate || !is_universal(*certificate, true, 16)) return std::nullopt;
  Bytes after_tbs = certificate->content;
  auto tbs = read_tlv(after_tbs);
  if (!tbs || !is_universal(*tbs, true, 16)) return std::nullopt;
  std::vector<Tlv> fields;
  for (Bytes rest = tbs->content; !rest.empty();) {
    auto field = read_tlv(rest);
    if (!field) return std::nullopt;
    fields.push_back(*field);
  }
  // An explicit [0] version comes first when present.
  const std::size_t first =
      !fields.empty() && fields[0].tag_class == 2 && fields[0].number == 0 ? 1 : 0;
  const std::size_t issuer_at = first + 2;
  const std::size_t subject_at = first + 4;
  if (fields.size() <= subject_at) return std::nullopt;

  NamesSetAside out;
  out.issuer = decode_name(fields[issuer_at]);
  out.subject = decode_name(fields[subject_at]);
  if (!out.issuer || !out.subject) return std::nullopt;

  static constexpr std::uint8_t kEmptyName[] = {0x30, 0x00};
  std::vector<std::uint8_t> tbs_content;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Bytes bytes = i == issuer_at || i == subject_at ? Bytes(kEmptyName) : fields[i].whole;
    tbs_content.insert(tbs_content.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::uint8_t> certificate_content;
  append_tlv(certificate_content, 0x30, tbs_content);
  certificate_content.insert(certificate_content.end(), after_tbs.begin(), after_tbs.end());
  append_tlv(out.der, 0x30, certificate_content);
  return out;
}

}  // namespace sign_lib::tokens
