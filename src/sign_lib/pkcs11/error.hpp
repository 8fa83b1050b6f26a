#pragma once

#include <string>

#include "sign_lib/pkcs11/ck.hpp"

namespace sign_lib::pkcs11 {

// Name of a return value in CamelCase without the prefix: CKR_PIN_INCORRECT -> "PinIncorrect".
std::string rv_name(CK_RV rv);
// The constant's own name: "CKR_PIN_INCORRECT"; unknown values in hexadecimal.
std::string rv_constant(CK_RV rv);

// One failure of the PKCS#11 binding. Its text is the one rendering the whole library uses,
// searched by callers for both spellings of a return value, e.g.
// "PinIncorrect (CKR_PIN_INCORRECT) in C_Login".
struct Error {
  enum class Kind { return_value, missing_function, library };
  Kind kind = Kind::return_value;
  CK_RV rv = CKR_OK;
  std::string function;  // the PKCS#11 function, for return values
  std::string detail;    // loader text, for library failures

  static Error from_rv(CK_RV rv, std::string function);
  static Error missing(std::string function);
  static Error library_failure(std::string detail);

  std::string text() const;
};

}  // namespace sign_lib::pkcs11
