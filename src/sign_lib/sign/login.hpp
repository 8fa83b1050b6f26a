#pragma once

#include <span>
#include <string_view>

#include "sign_lib/common/operation_result.hpp"
#include "sign_lib/pkcs11/binding.hpp"
#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/sign/slot_lookup.hpp"

namespace sign_lib::sign {

// A read-write session logged in as the user. Logs out (result ignored) when released; the
// session itself closes after that.
class LoggedInSession {
 public:
  explicit LoggedInSession(pkcs11::Session session) : session_(std::move(session)) {}
  LoggedInSession(LoggedInSession&& other) noexcept;
  LoggedInSession& operator=(LoggedInSession&&) = delete;
  LoggedInSession(const LoggedInSession&) = delete;
  LoggedInSession& operator=(const LoggedInSession&) = delete;
  ~LoggedInSession();

  const pkcs11::Session& session() const { return session_; }
  const pkcs11::Context& context() const { return session_.context(); }

 private:
  pkcs11::Session session_;
  bool logged_in_ = true;
};

using LoginResult = OperationResult<LoggedInSession>;

// Opens a read-write session on a slot already found and logs in as the user with a
// zeroed-on-release copy of the PIN. The lookup's messages come first in the result's.
LoginResult open_session_and_login(const SlotLookup& found, std::string_view pin);

// The same after finding the slot among `modules`.
LoginResult open_session_and_login(std::span<const pkcs11::LoadedModule> modules,
                                   std::string_view slot_id, std::string_view pin);

}  // namespace sign_lib::sign
