#include "sign/worker_sign.hpp"

namespace sign_lib::sign {

worker::SignatureResult worker_sign(const worker::request::Sign&) {
  return worker::SignatureResult::failure({}, {"İmzalama bu sürümde desteklenmiyor."});
}

}  // namespace sign_lib::sign
