#pragma once

#include <shared_mutex>
#include <vector>

#include "sign_lib/pkcs11/driver_scan.hpp"

namespace sign_lib::pkcs11 {

// The worker's process-wide list of the last successful scan's modules. Holding them keeps
// their files loaded until the next successful scan replaces the list.
class ModuleCache {
 public:
  static ModuleCache& instance();

  // Replaces the content under the write lock; logs and keeps the old content when the lock
  // cannot be taken.
  void replace(const std::vector<LoadedModule>& modules);

 private:
  ModuleCache() = default;
  std::shared_mutex lock_;
  std::vector<LoadedModule> modules_;
};

}  // namespace sign_lib::pkcs11
