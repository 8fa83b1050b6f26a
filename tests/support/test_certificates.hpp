/*
 * Builds X.509 names, keys and self-signed certificates in memory with OpenSSL for tests.
 * make_name assembles a name attribute by attribute and can store any tag and raw bytes. make_key
 * generates a key of a named kind. make_certificate_der takes a CertificateShape, makes a key with
 * make_key and names with make_name, signs the certificate with that key and returns its DER
 * bytes.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sign_lib/common/openssl_ptr.hpp"

// X.509 names and certificates made with OpenSSL for the tests.
namespace test_support {

// One attribute of a name; with same_rdn set it joins the RDN of the attribute before it, making
// that RDN multi-valued.
struct NameAttr {
  std::string oid;              // dotted type
  int tag = V_ASN1_UTF8STRING;  // universal tag of the value
  std::string bytes;            // raw content octets
  bool same_rdn = false;        // joins the previous attribute's RDN
};

using sign_lib::EvpPkeyPtr;
using sign_lib::X509NamePtr;

// Values are stored as given, without any conversion or check. (X509_NAME_add_entry copies
// through DER, which refuses some of the values, so the copy inside the name is set after.)
inline X509NamePtr make_name(const std::vector<NameAttr>& attrs) {
  X509NamePtr name(X509_NAME_new());
  for (const auto& attr : attrs) {
    sign_lib::Asn1ObjectPtr type(OBJ_txt2obj(attr.oid.c_str(), 1));
    if (!type) throw std::runtime_error("bad oid " + attr.oid);
    // The entry is first made with a one-byte UTF8String so that X509_NAME_add_entry accepts it;
    // the real tag and bytes replace this value below.
    const unsigned char placeholder[] = {'x'};
    sign_lib::X509NameEntryPtr entry(
        X509_NAME_ENTRY_create_by_OBJ(nullptr, type.get(), V_ASN1_UTF8STRING, placeholder, 1));
    // Location -1 appends; set -1 adds the entry to the previous RDN, while set 0 starts a new
    // RDN.
    if (!entry || X509_NAME_add_entry(name.get(), entry.get(), -1, attr.same_rdn ? -1 : 0) != 1) {
      throw std::runtime_error("cannot add name entry");
    }
    // X509_NAME_add_entry stores a copy, so the value is changed on that copy, which is the last
    // entry because it was appended at the end.
    X509_NAME_ENTRY* stored =
        X509_NAME_get_entry(name.get(), X509_NAME_entry_count(name.get()) - 1);
    if (X509_NAME_ENTRY_set_data(stored, attr.tag,
                                 reinterpret_cast<const unsigned char*>(attr.bytes.data()),
                                 static_cast<int>(attr.bytes.size())) != 1) {
      throw std::runtime_error("cannot set name value");
    }
  }
  return name;
}

// "RSA" or "RSA-PSS" (1024 bits, for speed), "EC" (P-256) or "ED25519".
inline EvpPkeyPtr make_key(const std::string& kind) {
  // Each kind matches at most one branch; an unknown kind leaves key null and reaches the throw.
  EVP_PKEY* key = nullptr;
  if (kind == "RSA") key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024});
  if (kind == "RSA-PSS") {
    // RSA-PSS is built through an explicit context so the bit size can be set; if any step fails,
    // key stays null and the throw below reports it.
    sign_lib::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr));
    if (context && EVP_PKEY_keygen_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 1024) == 1) {
      EVP_PKEY_generate(context.get(), &key);
    }
  }
  if (kind == "EC") key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (kind == "ED25519") key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) throw std::runtime_error("cannot make key " + kind);
  return EvpPkeyPtr(key);
}

// Defaults: subject CN "Test", issuer CN "Test CA", an EC key and one critical digitalSignature
// key usage; key_usage_copies above 1 adds the same extension that many times, and 0 adds none.
struct CertificateShape {
  std::vector<NameAttr> subject{{"2.5.4.3", V_ASN1_UTF8STRING, "Test"}};
  std::vector<NameAttr> issuer{{"2.5.4.3", V_ASN1_UTF8STRING, "Test CA"}};
  std::string key_kind = "EC";
  std::string not_after = "20271231235959Z";
  std::string key_usage = "critical,digitalSignature";  // empty: no extension
  int key_usage_copies = 1;
};

// A certificate signed by its own key, as DER.
inline std::vector<std::uint8_t> make_certificate_der(const CertificateShape& shape) {
  EvpPkeyPtr key = make_key(shape.key_kind);
  sign_lib::X509Ptr cert(X509_new());
  // Version 2 is X.509 v3 because the field counts from zero; the serial number is 7 on every
  // certificate made here.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  // The setters copy the name, so the temporary made by make_name can be freed at the end of the
  // statement.
  X509_set_subject_name(cert.get(), make_name(shape.subject).get());
  X509_set_issuer_name(cert.get(), make_name(shape.issuer).get());
  ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), "20240101000000Z");
  // not_after uses the YYYYMMDDHHMMSSZ form; a malformed string throws here.
  if (ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), shape.not_after.c_str()) != 1) {
    throw std::runtime_error("bad time " + shape.not_after);
  }
  X509_set_pubkey(cert.get(), key.get());
  for (int i = 0; !shape.key_usage.empty() && i < shape.key_usage_copies; ++i) {
    sign_lib::X509ExtensionPtr ext(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, shape.key_usage.c_str()));
    if (!ext) throw std::runtime_error("bad key usage " + shape.key_usage);
    X509_add_ext(cert.get(), ext.get(), -1);
  }
  // Ed25519 signs the message without a separate digest, so it needs a null md; every other kind
  // uses SHA-256.
  const EVP_MD* md = shape.key_kind == "ED25519" ? nullptr : EVP_sha256();
  if (X509_sign(cert.get(), key.get(), md) <= 0) throw std::runtime_error("cannot sign");
  unsigned char* encoded = nullptr;
  // With a null output pointer, i2d_X509 allocates the buffer itself; der owns it before the
  // length check, so it is freed on the throw as well.
  int length = i2d_X509(cert.get(), &encoded);
  sign_lib::OsslBytes der(encoded);
  if (length <= 0) throw std::runtime_error("cannot encode");
  return std::vector<std::uint8_t>(der.get(), der.get() + length);
}

}  // namespace test_support
