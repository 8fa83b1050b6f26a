#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <string>

#include "sign_lib/pkcs11/ck.hpp"

// The display texts of certificates and mechanisms sent to pages and shown in the window.
namespace sign_lib::tokens {

// An object identifier in dotted decimal; one with an arc beyond 64 bits as its encoded bytes
// in lower-case hex separated by blanks.
std::string oid_text(const ASN1_OBJECT* oid);

// Universal tags whose content is written as UTF-8 text (ObjectDescriptor, UTF8String,
// NumericString, PrintableString, TeletexString, VideotexString, IA5String, GraphicString,
// VisibleString, GeneralString).
bool is_text_tag(int tag);

// "C=TR, serialNumber=12345, CN=Test User"; attributes of one RDN joined by " + ".
std::string name_to_text(const X509_NAME* name);

// "Mar  7 08:05:09 2027 +00:00".
std::string time_to_text(const ASN1_TIME* time);

// "RSA", "EC" or "UNKNOWN (<oid>)" for a subject public key algorithm.
std::string key_type_text(const ASN1_OBJECT* algorithm);
std::string key_type_text(const X509* certificate);

// The mechanism's name, or "0x<HEX>" for values without one.
std::string mechanism_name(CK_MECHANISM_TYPE mechanism);

}  // namespace sign_lib::tokens
