#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sign_lib/common/openssl_ptr.hpp"
#include "sign_lib/common/result.hpp"

namespace sign_lib::server {

// One "-----BEGIN <label>-----" section of a PEM text.
struct PemSection {
  std::string label;
  std::string headers;  // RFC 1421 header lines such as "Proc-Type: 4,ENCRYPTED", if any
  std::vector<std::uint8_t> der;
};

// Reads PEM sections in order; text between sections is passed over. The error is the PEM
// reader's text for a section that cannot be read (bad base64, missing end line). The text is
// read in place (no copy is made of a key file), so it must outlive the reader.
class PemReader {
 public:
  explicit PemReader(std::string_view text);

  // The next section, nothing at the end of the text.
  Result<std::optional<PemSection>> next();

 private:
  BioPtr bio_;
};

// Text of the oldest OpenSSL error on this thread's queue (the queue is cleared), or `fallback`.
std::string take_openssl_error(std::string_view fallback = "unknown TLS library error");

}  // namespace sign_lib::server
