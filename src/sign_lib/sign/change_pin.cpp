#include "sign/change_pin.hpp"

namespace sign_lib::sign {

worker::PinChangedResult worker_change_pin(const std::vector<pkcs11::LoadedModule>&,
                                           const worker::request::ChangePin&) {
  return worker::PinChangedResult::failure({}, {"PIN değiştirme bu sürümde desteklenmiyor."});
}

}  // namespace sign_lib::sign
