#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sign_lib/common/operation_result.hpp"
#include "sign_lib/pkcs11/binding.hpp"

namespace sign_lib::pkcs11 {

// One loaded driver: its path as text, its bound function list and the scan's own handle.
// Copies share both; releasing a module never calls C_Finalize.
struct LoadedModule {
  std::string path;
  std::shared_ptr<Context> context;
  std::shared_ptr<Library> library;
};

using DriverScanResult = OperationResult<std::vector<LoadedModule>>;

// Checks the PC/SC service, then loads every driver in <executable directory>/lib.
DriverScanResult global_pkcs11_scan();

}  // namespace sign_lib::pkcs11
