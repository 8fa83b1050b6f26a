#pragma once

#include <optional>
#include <string>

namespace sign_lib::server {

// A system I/O error as the server's log lines show it: a kind name, the raw code and the
// message text ("Address already in use (os error 98)").
struct IoError {
  std::optional<int> code;  // errno value; absent for errors that did not come from the system
  std::string detail;       // message of an error without a code

  static IoError from_errno(int error) { return IoError{error, {}}; }
  static IoError custom(std::string text) { return IoError{std::nullopt, std::move(text)}; }

  std::string kind_name() const;  // AddrInUse, PermissionDenied, ...
  std::string message() const;
  std::string raw_os_error_debug() const;  // Some(98) or None
};

// Kind name of an errno value, in the usual vocabulary (NotFound, AddrInUse, ...).
std::string io_kind_name(int error);

}  // namespace sign_lib::server
