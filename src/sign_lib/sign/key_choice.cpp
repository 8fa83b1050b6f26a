/*
 * Picks the private key to sign with on a PKCS#11 session. certificate_key_id finds the CKA_ID of
 * the certificate whose DER matches. find_signing_private_key reads each private key's type,
 * CKA_ID and CKA_SIGN, then prefers the key with that id, then a key marked for signing, then the
 * first readable key. Messages record which rule chose.
 */
#include "sign_lib/sign/key_choice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace sign_lib::sign {
namespace {

struct KeyRecord {
  std::optional<pkcs11::Bytes> id;
  CK_OBJECT_HANDLE handle;
  CK_KEY_TYPE key_type;
  bool can_sign;
};

// Accepts exactly sizeof(CK_ULONG) bytes, read in host byte order; any other length gives nothing.
std::optional<CK_ULONG> as_ulong(const std::optional<pkcs11::Bytes>& value) {
  if (!value || value->size() != sizeof(CK_ULONG)) return std::nullopt;
  CK_ULONG number;
  std::memcpy(&number, value->data(), sizeof number);
  return number;
}

// An empty id is treated as no id, so it can never match or be returned.
std::optional<pkcs11::Bytes> non_empty(std::optional<pkcs11::Bytes> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The result carries only the messages, so errors gathered for skipped keys do not reach a
// successful choice.
KeyChoice chosen(const KeyRecord& record, std::vector<std::string> messages, const char* why) {
  messages.push_back(fmt::format("KeyType: {}", key_type_debug(record.key_type)));
  messages.push_back(why);
  return KeyChoice::success(SigningKey{record.handle, record.key_type}, std::move(messages));
}

}  // namespace

std::string key_type_debug(CK_KEY_TYPE key_type) { return fmt::format("KeyType({})", key_type); }

std::optional<pkcs11::Bytes> certificate_key_id(const pkcs11::Session& session,
                                                std::span<const std::uint8_t> der) {
  auto certificates = session.find_class(CKO_CERTIFICATE);
  if (!certificates) return std::nullopt;
  const CK_ATTRIBUTE_TYPE types[] = {CKA_VALUE, CKA_ID};
  for (CK_OBJECT_HANDLE object : certificates.value()) {
    auto values = session.attributes(object, types);
    // An object whose attributes cannot be read is skipped rather than reported.
    if (!values) continue;
    const auto& value = values.value()[0];
    if (value && std::ranges::equal(*value, der)) return non_empty(values.value()[1]);
  }
  return std::nullopt;
}

KeyChoice find_signing_private_key(const pkcs11::Session& session,
                                   const std::optional<pkcs11::Bytes>& key_id) {
  KeyChoice choice;
  auto keys = session.find_class(CKO_PRIVATE_KEY);
  if (!keys) {
    choice.errors = {fmt::format("Private key listesi alınamadı: {}", keys.error().text())};
    return choice;
  }
  if (keys->empty()) {
    choice.errors = {"Private key bulunamadı, imza atılamaz."};
    return choice;
  }

  std::vector<KeyRecord> records;
  for (CK_OBJECT_HANDLE handle : keys.value()) {
    auto key_type = session.attribute(handle, CKA_KEY_TYPE);
    if (!key_type) {
      choice.errors.push_back(
          fmt::format("KeyType attribute alınamadı: {}", key_type.error().text()));
      continue;
    }
    auto type_value = as_ulong(key_type.value());
    // A failed type fetch is recorded as an error above, but a type value of the wrong size skips
    // the key silently.
    if (!type_value) continue;
    auto id = session.attribute(handle, CKA_ID);
    auto sign = session.attribute(handle, CKA_SIGN);
    // CKA_SIGN is a CK_BBOOL, so the key can sign when the attribute exists, is non-empty and its
    // first byte is non-zero.
    const bool can_sign = sign && sign.value() && !sign.value()->empty() && (*sign.value())[0] != 0;
    records.push_back(KeyRecord{id ? non_empty(std::move(id.value())) : std::nullopt, handle,
                                *type_value, can_sign});
  }
  if (records.empty()) {
    choice.errors.push_back("Geçerli bir private key bulunamadı.");
    return choice;
  }

  if (key_id && !key_id->empty()) {
    for (const auto& record : records) {
      // Keys without a CKA_ID hold an empty optional, so with key_id non-empty they never match.
      if (record.id == key_id) {
        return chosen(record, std::move(choice.messages),
                      "Sertifika CKA_ID ile eşleşen özel anahtar bulundu.");
      }
    }
    choice.messages.push_back(
        "Sertifika CKA_ID'si ile eşleşen anahtar yok; CKA_SIGN/ilk anahtar yedegine düşülüyor.");
  }
  // For example, with keys A (id 01, no CKA_SIGN) and B (id 02, CKA_SIGN) and key_id 03, no id
  // matches and B is chosen here. Without B, A would be taken below.
  auto signer = std::ranges::find_if(records, &KeyRecord::can_sign);
  if (signer != records.end()) {
    return chosen(*signer, std::move(choice.messages),
                  "Rure yetkili (CKA_SIGN) özel anahtar bulundu (fallback).");
  }
  return chosen(records.front(), std::move(choice.messages),
                "CKA_ID/CKA_SIGN eşleşmedi; ilk geçerli özel anahtara düşüldü (fallback).");
}

}  // namespace sign_lib::sign
