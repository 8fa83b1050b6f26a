/*
 * Turns a slot lookup into a user login. It opens a read-write session on the found slot and logs
 * in with a short-lived copy of the PIN. On success it hands the session to a LoggedInSession,
 * whose destructor logs out before the session itself goes. A failed login becomes user texts,
 * chosen by matching the token's error text.
 */
#include "sign_lib/sign/login.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "sign_lib/common/secret_text.hpp"

namespace sign_lib::sign {

LoggedInSession::LoggedInSession(LoggedInSession&& other) noexcept
    : session_(std::move(other.session_)), logged_in_(other.logged_in_) {
  // Clearing the source's flag keeps a moved-from object from logging out a session it no longer
  // holds.
  other.logged_in_ = false;
}

LoggedInSession::~LoggedInSession() {
  // This body runs before the member session_ is destroyed, so the logout reaches a session that
  // is still open.
  if (logged_in_) (void)session_.logout();
}

namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> login_failure_texts(const pkcs11::Error& error) {
  const std::string rendered = error.text();
  // Both spellings are checked because the match is on the rendered error text, not on a code. Any
  // other error yields the generic text plus the full rendering.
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

LoginResult open_session_and_login(const SlotLookup& found, std::string_view pin) {
  // Only the lookup's errors are passed on here; its messages are kept only once a slot was found.
  if (!found.data) return LoginResult::failure({}, found.errors);
  std::vector<std::string> messages = found.messages;

  const FoundSlot& slot = *found.data;
  auto session = slot.module->context->open_session(slot.slot, CKF_RW_SESSION | CKF_SERIAL_SESSION);
  if (!session) {
    return LoginResult::failure(std::move(messages),
                                {fmt::format("Session açılamadı: {}", session.error().text())});
  }
  Result<Unit, pkcs11::Error> login = [&] {
    // The copy lives only inside this lambda, so it is released as soon as login returns, whatever
    // the outcome.
    SecretText pin_copy(pin);
    return session->login(CKU_USER, pin_copy);
  }();
  if (!login) {
    // The session closes here.
    return LoginResult::failure(std::move(messages), login_failure_texts(login.error()));
  }
  messages.push_back("PIN doğrulandı ve oturum açıldı.");
  return LoginResult::success(LoggedInSession(std::move(session).value()), std::move(messages));
}

LoginResult open_session_and_login(std::span<const pkcs11::LoadedModule> modules,
                                   std::string_view slot_id, std::string_view pin) {
  return open_session_and_login(find_module_for_slot(modules, slot_id), pin);
}

}  // namespace sign_lib::sign
