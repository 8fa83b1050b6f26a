/*
 * Changes a token's PIN through PKCS#11. It logs in with the old PIN, then calls set_pin with
 * copies of both PINs held as SecretText. A failure's text is turned into a user sentence by
 * matching it against a small table of error names.
 */
#include "sign_lib/sign/change_pin.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "sign_lib/common/secret_text.hpp"
#include "sign_lib/sign/login.hpp"

namespace sign_lib::sign {
namespace {

struct PinFailureRow {
  std::array<std::string_view, 4> patterns;
  std::string_view sentence;
};

// Rows are tried in order, and the first pattern found anywhere in the failure text wins. Unused
// pattern slots stay empty.
constexpr PinFailureRow kPinFailureRows[] = {
    {{"PinIncorrect", "PIN_INCORRECT"},
     "Girdiğiniz eski PIN (şifre) hatalı. Lütfen kontrol edip tekrar deneyiniz."},
    {{"PinLocked", "PIN_LOCKED"},
     "E-imza PIN kodunuz bloke olmuştur. Lütfen PUK kodu ile kilidi açınız."},
    {{"PinLenRange", "PIN_LEN_RANGE"},
     "Yeni PIN uzunluğu kartınız tarafından kabul edilmedi. Lütfen farklı bir PIN deneyiniz."},
    {{"TokenNotPresent", "TOKEN_NOT_PRESENT", "DeviceRemoved", "DEVICE_REMOVED"},
     "İşlem sırasında e-imza cihazı çıkarıldı. Lütfen cihazı takıp tekrar deneyiniz."},
};

std::string set_pin_failure_sentence(const std::string& failure) {
  for (const auto& row : kPinFailureRows) {
    for (auto pattern : row.patterns) {
      // Empty slots must be skipped: finding an empty string matches at position 0, so every
      // failure would get the first row's sentence.
      if (!pattern.empty() && failure.find(pattern) != std::string::npos) {
        return std::string(row.sentence);
      }
    }
  }
  // No pattern matched, so the raw failure text follows a generic prefix.
  return fmt::format("PIN değiştirilemedi: {}", failure);
}

}  // namespace

protocol::PinChangedResult worker_change_pin(const std::vector<pkcs11::LoadedModule>& modules,
                                             const protocol::request::ChangePin& request) {
  using R = protocol::PinChangedResult;
  auto login = open_session_and_login(modules, request.slot_id, request.old_pin.view());
  // A failed login is returned with its own texts, and set_pin is never tried.
  if (!login.data) return R::texts_of(login);

  Result<Unit, pkcs11::Error> outcome = [&] {
    // Both copies are zeroed and released before the session logs out and closes.
    SecretText old_pin(request.old_pin);
    SecretText new_pin(request.new_pin);
    return login.data->session().set_pin(old_pin, new_pin);
  }();
  if (!outcome) return R::failure({}, {set_pin_failure_sentence(outcome.error().text())});
  return R{std::nullopt, {"PIN başarıyla değiştirildi."}, {}};
}

}  // namespace sign_lib::sign
