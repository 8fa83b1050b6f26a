#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sign_lib/pkcs11/binding.hpp"
#include "sign_lib/pkcs11/driver_scan.hpp"

namespace sign_lib::sign {

// A read-write session logged in as the user. Logs out (result ignored) when released unless
// already logged out; the session itself closes after that.
class LoggedInSession {
 public:
  explicit LoggedInSession(pkcs11::Session session) : session_(std::move(session)) {}
  LoggedInSession(LoggedInSession&& other) noexcept;
  LoggedInSession& operator=(LoggedInSession&&) = delete;
  LoggedInSession(const LoggedInSession&) = delete;
  LoggedInSession& operator=(const LoggedInSession&) = delete;
  ~LoggedInSession() { logout(); }

  const pkcs11::Session& session() const { return session_; }
  const pkcs11::Context& context() const { return session_.context(); }
  bool logged_in() const { return logged_in_; }

  // C_Logout once; later calls do nothing.
  void logout();

 private:
  pkcs11::Session session_;
  bool logged_in_ = true;
};

struct LoginResult {
  std::optional<LoggedInSession> session;
  const pkcs11::LoadedModule* module = nullptr;
  std::vector<std::string> messages;
  std::vector<std::string> errors;
};

// Finds the slot among `modules`, opens a read-write session and logs in as the user with a
// zeroed-on-release copy of the PIN.
LoginResult open_session_and_login(std::span<const pkcs11::LoadedModule> modules,
                                   std::string_view slot_id, std::string_view pin);

}  // namespace sign_lib::sign
