/*
 * Joins the chain's texts outermost first, with ": " between them; one text stays as it is.
 */
#include "sign_lib/server/error_chain.hpp"

namespace sign_lib::server {

std::string ErrorChain::full() const {
  std::string out;
  for (const auto& text : texts_) {
    if (!out.empty()) out += ": ";
    out += text;
  }
  return out;
}

}  // namespace sign_lib::server
