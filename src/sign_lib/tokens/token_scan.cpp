#include "tokens/token_scan.hpp"

namespace sign_lib::tokens {

worker::TokensResult worker_scan_tokens(const std::vector<pkcs11::LoadedModule>&) {
  return worker::TokensResult::failure({}, {"not built yet"});
}

}  // namespace sign_lib::tokens
