#include "sign_lib/sign/login.hpp"

#include <fmt/format.h>

#include "sign_lib/common/secret_text.hpp"
#include "sign_lib/sign/slot_lookup.hpp"

namespace sign_lib::sign {

LoggedInSession::LoggedInSession(LoggedInSession&& other) noexcept
    : session_(std::move(other.session_)), logged_in_(other.logged_in_) {
  other.logged_in_ = false;
}

void LoggedInSession::logout() {
  if (!logged_in_) return;
  logged_in_ = false;
  (void)session_.logout();
}

namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> login_failure_texts(const pkcs11::Error& error) {
  const std::string rendered = error.text();
  if (contains(rendered, "PinIncorrect") || contains(rendered, "PIN_INCORRECT")) {
    return {"Girdiğiniz PIN (şifre) hatalı. Lütfen kontrol edip tekrar deneyiniz."};
  }
  if (contains(rendered, "PinLocked") || contains(rendered, "PIN_LOCKED")) {
    return {"E-imza PIN kodunuz bloke olmuştur. Lütfen PUK kodu ile kilidi açınız."};
  }
  return {"Oturum açma sırasında cihaz kaynaklı bir hata oluştu. Lütfen e-imzanızı kontrol ediniz.",
          fmt::format("Oturum açma detaylı hatası: {}", rendered)};
}

}  // namespace

LoginResult open_session_and_login(std::span<const pkcs11::LoadedModule> modules,
                                   std::string_view slot_id, std::string_view pin) {
  LoginResult result;
  auto lookup = find_module_for_slot(modules, slot_id);
  if (lookup.module == nullptr) {
    result.errors = std::move(lookup.errors);
    return result;
  }
  result.messages = std::move(lookup.messages);
  result.module = lookup.module;

  auto session =
      lookup.module->context->open_session(lookup.slot, CKF_RW_SESSION | CKF_SERIAL_SESSION);
  if (!session) {
    result.errors = {fmt::format("Session açılamadı: {}", session.error().text())};
    return result;
  }
  Result<Unit, pkcs11::Error> login = [&] {
    SecretText pin_copy(pin);
    return session->login(CKU_USER, pin_copy);
  }();
  if (!login) {
    result.errors = login_failure_texts(login.error());
    return result;  // the session closes here
  }
  result.messages.push_back("PIN doğrulandı ve oturum açıldı.");
  result.session.emplace(std::move(session.value()));
  return result;
}

}  // namespace sign_lib::sign
