/*
 * For every loaded module, lists the slots that hold a token, reads each token's info through the
 * module's own function list, and reads the holder from certificates through a session on the
 * module's context. A module whose slots cannot be read, or a slot whose token info fails, adds a
 * text to the result's errors and is skipped. A failure while reading certificates only leaves the
 * owner fields empty. The fixed-width info fields are cleaned before they are stored.
 */
#include "sign_lib/tokens/token_scan.hpp"

#include <fmt/format.h>

#include <string>

#include "sign_lib/common/result.hpp"
#include "sign_lib/tokens/certificate.hpp"
#include "sign_lib/tokens/ck_text.hpp"

namespace sign_lib::tokens {
namespace {

// Both fields are empty strings when nothing was found.
struct Owner {
  std::string common_name;
  std::string id_number;
};

// Token information through the driver's own function list, looked up afresh.
Result<CK_TOKEN_INFO> read_token_info(const pkcs11::LoadedModule& module, CK_SLOT_ID slot) {
  using R = Result<CK_TOKEN_INFO>;
  auto get_list = module.library->symbol<CK_C_GetFunctionList>("C_GetFunctionList");
  if (!get_list) return R::fail("C_GetFunctionList sembolü yok: " + get_list.error());
  CK_FUNCTION_LIST* f = nullptr;
  // Anything but CKR_OK, or a null list, counts as failure.
  if (get_list.value()(&f) != CKR_OK || f == nullptr) {
    return R::fail("fonksiyon listesi alınamadı");
  }
  if (f->C_GetTokenInfo == nullptr) return R::fail("C_GetTokenInfo fonksiyonu yok");
  CK_TOKEN_INFO info{};
  CK_RV rv = f->C_GetTokenInfo(slot, &info);
  if (rv != CKR_OK) return R::fail(fmt::format("C_GetTokenInfo rv=0x{:X}", rv));
  return info;
}

Owner owner_candidates(const Certificate& certificate) {
  const X509_NAME* subject = certificate.subject();
  Owner owner;
  owner.common_name = subject_common_name(subject).value_or("");
  auto digits = subject_attr_digits(subject, "2.5.4.97");
  if (!digits) digits = subject_attr_digits(subject, "2.5.4.5");
  owner.id_number = digits.value_or("");
  return owner;
}

// Holder's name and number from the slot's signing certificate, else from the first
// certificate that parses; empty when the certificates cannot be read.
Owner read_owner(const pkcs11::LoadedModule& module, CK_SLOT_ID slot) {
  auto session = module.context->open_session(slot, CKF_SERIAL_SESSION);
  if (!session) return {};
  auto handles = session.value().find_class(CKO_CERTIFICATE);
  if (!handles) return {};
  std::optional<Owner> fallback;
  for (CK_OBJECT_HANDLE handle : handles.value()) {
    auto value = session.value().attribute(handle, CKA_VALUE);
    // Handles whose value cannot be read, or that have no value, are skipped rather than failing
    // the scan.
    if (!value || !value.value()) continue;
    auto certificate = parse_certificate_der(*value.value());
    if (!certificate) continue;
    Owner candidates = owner_candidates(certificate.value());
    // The first certificate with signing key usage wins at once; otherwise the first one that
    // parsed is kept as the fallback, and later certificates without signing usage are ignored.
    if (has_signing_key_usage(certificate.value().get())) return candidates;
    if (!fallback) fallback = std::move(candidates);
  }
  return fallback.value_or(Owner{});
}

// N comes from the array type, so the whole fixed-width field, padding included, is cleaned; the
// trimming removes that padding.
template <std::size_t N>
std::string field_text(const CK_UTF8CHAR (&field)[N]) {
  return clean_ck_text(std::span<const std::uint8_t>(field, N));
}

}  // namespace

protocol::TokensResult worker_scan_tokens(const std::vector<pkcs11::LoadedModule>& modules) {
  // Starts as a success with an empty list; errors pile up next to the data, so tokens found
  // before or after a failure are still returned.
  protocol::TokensResult result = protocol::TokensResult::success({});
  for (const auto& module : modules) {
    auto slots = module.context->slots_with_token();
    if (!slots) {
      result.errors.push_back(
          fmt::format("{} için slot okunamadı: {}", module.path, slots.error().text()));
      continue;
    }
    for (CK_SLOT_ID slot : slots.value()) {
      auto info = read_token_info(module, slot);
      if (!info) {
        result.errors.push_back(
            fmt::format("Slot {} token bilgisi alınamadı: {}", slot, info.error()));
        continue;
      }
      Owner owner = read_owner(module, slot);
      protocol::TokenSlotInfo token;
      // The slot id is sent as a decimal string.
      token.slot_id = std::to_string(slot);
      token.label = field_text(info.value().label);
      token.serial = field_text(info.value().serialNumber);
      token.manufacturer = field_text(info.value().manufacturerID);
      token.model = field_text(info.value().model);
      token.owner_cn = std::move(owner.common_name);
      token.id_number = std::move(owner.id_number);
      token.dll_path = module.path;
      result.data->push_back(std::move(token));
    }
  }
  return result;
}

}  // namespace sign_lib::tokens
