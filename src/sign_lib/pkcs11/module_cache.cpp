#include "sign_lib/pkcs11/module_cache.hpp"

#include <mutex>
#include <system_error>

#include "sign_lib/log/log.hpp"

namespace sign_lib::pkcs11 {

ModuleCache& ModuleCache::instance() {
  // Never destroyed: drivers stay loaded until the process ends and are never finalised.
  static ModuleCache* cache = new ModuleCache();
  return *cache;
}

void ModuleCache::replace(const std::vector<LoadedModule>& modules) {
  std::vector<LoadedModule> previous;
  try {
    std::unique_lock guard(lock_);
    previous = std::move(modules_);
    modules_ = modules;
  } catch (const std::system_error& error) {
    IW_LOG_ERROR("sign_lib::pkcs11", "[CACHE ERROR] Cache yazma kilidi alınamadı: {}",
                 error.what());
    return;
  }
  // The previous modules are released here, closing their handles where nobody else holds them.
}

}  // namespace sign_lib::pkcs11
