/*
 * Lists the signing-capable X.509 certificates on the loaded PKCS#11 drivers by calling their
 * function lists directly. A first pass gathers the token-present slots of all drivers into one
 * list. Each driver is then tried on that whole list: one serial session per slot, up to ten
 * certificate objects, and label and value read in two C_GetAttributeValue calls (sizes, then
 * data). Certificates whose KeyUsage allows signing are kept with the slot's mechanism names. A
 * driver's errors reach the result only when it gave no certificates.
 */
#include "sign_lib/tokens/certificate_listing.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>

#include "sign_lib/common/text.hpp"
#include "sign_lib/tokens/certificate.hpp"
#include "sign_lib/tokens/certificate_texts.hpp"

namespace sign_lib::tokens {
namespace {

using protocol::CertificateInfo;

// C_FindObjects is called once per session, so certificate objects past the tenth are not listed.
constexpr CK_ULONG kHandleBuffer = 10;

struct Texts {
  std::vector<std::string> messages;
  std::vector<std::string> errors;
};

struct DriverResult {
  Texts texts;
  std::vector<CertificateInfo> certificates;
};

// Slots print as "Slot { slot_id: 3 }"; doubled braces are fmt's escape for a literal brace.
std::string slot_debug(CK_SLOT_ID slot) { return fmt::format("Slot {{ slot_id: {} }}", slot); }

// Slots with a token on every driver, in one flat list; the query's own texts.
std::vector<CK_SLOT_ID> first_pass(const std::vector<pkcs11::LoadedModule>& modules, Texts& texts) {
  std::vector<CK_SLOT_ID> all_slots;
  for (const auto& module : modules) {
    auto slots = module.context->slots_with_token();
    if (!slots) {
      texts.errors.push_back(
          fmt::format("{} için slot okunamadı: {}", module.path, slots.error().text()));
      continue;
    }
    const auto& found = slots.value();
    // The message depends on the count: none, one on a single line, or a header followed by one
    // indexed line per slot.
    if (found.empty()) {
      texts.messages.push_back(fmt::format("{} için takılı bir kart bulunamadı.", module.path));
    } else if (found.size() == 1) {
      texts.messages.push_back(
          fmt::format("{} için 1 adet kart bulundu: {}", module.path, slot_debug(found[0])));
    } else {
      texts.messages.push_back(
          fmt::format("{} için {} adet kart bulundu:", module.path, found.size()));
      for (std::size_t i = 0; i < found.size(); ++i) {
        texts.messages.push_back(fmt::format("   [{}] {}", i, slot_debug(found[i])));
      }
    }
    // Slots go into the list without their driver, so list_driver later tries every listed slot on
    // every driver; duplicates across drivers are kept.
    all_slots.insert(all_slots.end(), found.begin(), found.end());
  }
  return all_slots;
}

// Names of the needed functions the list lacks (all of them without a list).
std::vector<std::string> missing_functions(const CK_FUNCTION_LIST* f) {
  std::vector<std::string> missing;
  auto need = [&](const void* function, const char* name) {
    if (f == nullptr || function == nullptr) missing.emplace_back(name);
  };
  // C_GetMechanismList and C_CloseSession are not required here; each is checked for null where it
  // is called.
  need(f ? reinterpret_cast<const void*>(f->C_OpenSession) : nullptr, "C_OpenSession");
  need(f ? reinterpret_cast<const void*>(f->C_FindObjectsInit) : nullptr, "C_FindObjectsInit");
  need(f ? reinterpret_cast<const void*>(f->C_FindObjects) : nullptr, "C_FindObjects");
  need(f ? reinterpret_cast<const void*>(f->C_FindObjectsFinal) : nullptr, "C_FindObjectsFinal");
  need(f ? reinterpret_cast<const void*>(f->C_GetAttributeValue) : nullptr, "C_GetAttributeValue");
  return missing;
}

// The slot's mechanism names, read anew for each certificate.
std::vector<std::string> read_mechanisms(CK_FUNCTION_LIST* f, CK_SLOT_ID slot, Texts& texts) {
  if (f->C_GetMechanismList == nullptr) {
    texts.messages.push_back(
        fmt::format("Slot {}: C_GetMechanismList sağlayıcı tarafından sunulmadı", slot));
    return {};
  }
  CK_ULONG count = 0;
  // A first call with a null buffer only asks for the count; the second fills the buffer.
  CK_RV rv = f->C_GetMechanismList(slot, nullptr, &count);
  if (rv != CKR_OK) {
    texts.errors.push_back(
        fmt::format("Slot {}: C_GetMechanismList (count) başarısız: 0x{:X}", slot, rv));
    return {};
  }
  if (count == 0) {
    texts.messages.push_back(fmt::format("Slot {} için mekanizma bulunamadı", slot));
    return {};
  }
  std::vector<CK_MECHANISM_TYPE> values(count);
  // The driver may report fewer than count, so the loop takes the smaller value; count 5 with
  // returned 3 yields three names.
  CK_ULONG returned = count;
  rv = f->C_GetMechanismList(slot, values.data(), &returned);
  if (rv != CKR_OK) {
    texts.errors.push_back(
        fmt::format("Slot {}: C_GetMechanismList (okuma) başarısız: 0x{:X}", slot, rv));
    return {};
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < std::min<std::size_t>(returned, values.size()); ++i) {
    names.push_back(mechanism_name(values[i]));
  }
  texts.messages.push_back(fmt::format("Slot {} mekanizmalar alındı ({} adet)", slot, returned));
  return names;
}

// The certificate objects of one open session, as far as they qualify.
void list_session(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_SLOT_ID slot,
                  DriverResult& result) {
  Texts& texts = result.texts;
  CK_OBJECT_CLASS object_class = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE certificate_type = CKC_X_509;
  CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &object_class, sizeof object_class},
                            {CKA_CERTIFICATE_TYPE, &certificate_type, sizeof certificate_type}};
  // The template matches only X.509 certificate objects.
  if (f->C_FindObjectsInit(session, pattern, 2) != CKR_OK) {
    texts.errors.push_back(fmt::format("Slot {}: C_FindObjectsInit başarısız", slot));
    return;
  }
  CK_OBJECT_HANDLE handles[kHandleBuffer] = {};
  CK_ULONG found = 0;
  // Up to kHandleBuffer handles are taken in one call, and the search is finished before any
  // attribute is read.
  f->C_FindObjects(session, handles, kHandleBuffer, &found);
  f->C_FindObjectsFinal(session);

  // found is capped at the buffer size again, in case the driver reports more handles than there
  // was room for.
  for (CK_ULONG i = 0; i < std::min(found, kHandleBuffer); ++i) {
    // Null pointers with length 0 ask only for each attribute's length.
    CK_ATTRIBUTE sizes[] = {{CKA_LABEL, nullptr, 0}, {CKA_VALUE, nullptr, 0}};
    if (f->C_GetAttributeValue(session, handles[i], sizes, 2) != CKR_OK) {
      texts.errors.push_back(fmt::format("Slot {}: C_GetAttributeValue başarısız", slot));
      continue;
    }
    auto buffer_for = [](CK_ULONG length) {
      // A length reported as unavailable (the largest CK_ULONG) becomes a one-byte buffer instead
      // of that allocation.
      return text::Bytes(length == CK_UNAVAILABLE_INFORMATION ? 1 : length, 0);
    };
    text::Bytes label = buffer_for(sizes[0].ulValueLen);
    text::Bytes value = buffer_for(sizes[1].ulValueLen);
    CK_ATTRIBUTE read[] = {{CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())},
                           {CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())}};
    if (f->C_GetAttributeValue(session, handles[i], read, 2) != CKR_OK) {
      texts.errors.push_back(fmt::format("Slot {}: AttributeValue alınamadı", slot));
      continue;
    }
    // Each buffer is cut to the length the second call reports and is never grown past its size.
    label.resize(std::min<std::size_t>(read[0].ulValueLen, label.size()));
    value.resize(std::min<std::size_t>(read[1].ulValueLen, value.size()));

    auto certificate = parse_certificate_der(value);
    // Certificates that do not parse, and those without signing KeyUsage, are skipped without any
    // text.
    if (!certificate || !has_signing_key_usage(certificate.value().get())) continue;
    X509* x509 = certificate.value().get();

    CertificateInfo info;
    info.slot_id = std::to_string(slot);
    info.label = text::utf8_lossy(label);
    info.key_type = key_type_text(x509);
    info.subject = name_to_text(certificate.value().subject());
    info.issuer = name_to_text(certificate.value().issuer());
    info.not_after = time_to_text(X509_get0_notAfter(x509));
    info.base64 = text::base64_encode(value);
    texts.messages.push_back(fmt::format("Slot {} sertifika bulundu: {}", slot, info.label));
    info.mechanisms = read_mechanisms(f, slot, texts);
    result.certificates.push_back(std::move(info));
  }
}

DriverResult list_driver(const pkcs11::LoadedModule& module, const std::vector<CK_SLOT_ID>& slots) {
  DriverResult result;
  Texts& texts = result.texts;
  auto get_list = module.library->symbol<CK_C_GetFunctionList>("C_GetFunctionList");
  // A missing symbol adds both a message and the lookup's error, while a failing call below adds
  // only a message.
  if (!get_list) {
    texts.messages.push_back("C_GetFunctionList sembolü alınamadı");
    texts.errors.push_back(get_list.error());
    return result;
  }
  CK_FUNCTION_LIST* f = nullptr;
  CK_RV rv = get_list.value()(&f);
  if (rv != CKR_OK) {
    texts.messages.push_back(fmt::format("C_GetFunctionList çağrısı başarısız: 0x{:X}", rv));
    return result;
  }
  // A driver that answers 0 without a list is treated as one that offers none of them.
  if (auto missing = missing_functions(f); !missing.empty()) {
    texts.errors.push_back(
        fmt::format("PKCS#11 sağlayıcısı gerekli fonksiyonları sunmuyor (eksik: {}). Sertifikalar "
                    "listelenemiyor.",
                    fmt::join(missing, ", ")));
    return result;
  }

  // Every slot from the first pass is tried here; one this driver cannot open only adds a message.
  for (CK_SLOT_ID slot : slots) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) {
      texts.messages.push_back(fmt::format("Slot {} session açılamadı: 0x{:X}", slot, rv));
      continue;
    }
    list_session(f, session, slot, result);
    // Closed here rather than left to the next request's C_Finalize.
    if (f->C_CloseSession != nullptr) f->C_CloseSession(session);
  }
  return result;
}

}  // namespace

protocol::CertificatesResult worker_list_certificates(
    const std::vector<pkcs11::LoadedModule>& modules) {
  Texts first;
  std::vector<CK_SLOT_ID> slots = first_pass(modules, first);
  // With no token-present slot on any driver, the call fails with just the first pass's texts.
  if (slots.empty()) return protocol::CertificatesResult::failure(first.messages, first.errors);

  protocol::CertificatesResult result =
      protocol::CertificatesResult::success({}, std::move(first.messages));
  for (const auto& module : modules) {
    DriverResult driver = list_driver(module, slots);
    auto& messages = driver.texts.messages;
    result.messages.insert(result.messages.end(), messages.begin(), messages.end());
    // A driver's messages are always kept, but its errors are dropped once it listed at least one
    // certificate.
    if (driver.certificates.empty()) {
      auto& errors = driver.texts.errors;
      result.errors.insert(result.errors.end(), errors.begin(), errors.end());
    } else {
      result.data->insert(result.data->end(), driver.certificates.begin(),
                          driver.certificates.end());
    }
  }
  return result;
}

}  // namespace sign_lib::tokens
