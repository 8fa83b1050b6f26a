#pragma once

#include <stdexcept>
#include <string>

#include "sign_lib/pkcs11/binding.hpp"
#include "sign_lib/pkcs11/driver_scan.hpp"

// A PKCS#11 driver loaded into the test process the way the worker loads it: reset with
// C_Finalize, initialised, then bound.
namespace test_support {

inline sign_lib::pkcs11::LoadedModule load_driver_in_process(const std::string& path) {
  using namespace sign_lib::pkcs11;
  auto library = Library::open(path);
  if (!library) throw std::runtime_error("dlopen " + path + ": " + library.error());
  if (auto finalize = library.value()->symbol<CK_C_Finalize>("C_Finalize")) {
    finalize.value()(nullptr);
  }
  auto initialize = library.value()->symbol<CK_C_Initialize>("C_Initialize");
  if (!initialize) throw std::runtime_error("no C_Initialize in " + path);
  CK_RV rv = initialize.value()(nullptr);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    throw std::runtime_error("C_Initialize failed for " + path + ": " + std::to_string(rv));
  }
  auto context = Context::bind(path);
  if (!context) throw std::runtime_error("bind " + path + ": " + context.error().text());
  return LoadedModule{path, context.value(), library.value()};
}

}  // namespace test_support
