#include "pkcs11/driver_scan.hpp"

namespace sign_lib::pkcs11 {

OperationResult<std::filesystem::path> exe_dir() { return {}; }

DriverScanResult global_pkcs11_scan() { return {}; }

}  // namespace sign_lib::pkcs11
