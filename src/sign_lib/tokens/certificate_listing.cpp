#include "tokens/certificate_listing.hpp"

namespace sign_lib::tokens {

worker::CertificatesResult worker_list_certificates(const std::vector<pkcs11::LoadedModule>&) {
  return worker::CertificatesResult::failure({}, {"not built yet"});
}

}  // namespace sign_lib::tokens
