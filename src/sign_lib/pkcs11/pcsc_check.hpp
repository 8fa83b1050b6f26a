#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sign_lib/common/result.hpp"

namespace sign_lib::pkcs11 {

// Why the smart-card service cannot be used, with the service's result code where it gave one.
struct PcscUnavailable {
  std::string reason;
  std::optional<std::uint32_t> code;
};

// Opens the PC/SC library through the loader, establishes and releases one context, closes the
// library again. Fails with the reason when the service cannot be used (no readers counts as
// usable).
Result<Unit, PcscUnavailable> check_pcsc();

// Diagnostic rendering of an optional code: "Some(2148532253)" or "None".
std::string debug_code(const std::optional<std::uint32_t>& code);

}  // namespace sign_lib::pkcs11
