// A page's request text: the JSON reader, the request's keys and the hash decoder.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "require.hpp"
#include "sign_lib/common/text.hpp"
#include "sign_lib/server/page_protocol.hpp"

namespace server = sign_lib::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The raw input is fed to the hash decoder too, result unused.
  server::decode_hash(text);
  auto value = server::parse_page_json(text);
  if (!value) return 0;
  server::PageRequest request = server::read_page_request(*value);
  // A request may carry a uuid only if it also carries a certificate.
  require(!request.uuid || request.certificate, "a uuid counts only with a certificate");
  if (request.hash) {
    auto bytes = server::decode_hash(*request.hash);
    // Only a hash that decodes to bytes is checked; those bytes written as lowercase hex must
    // decode to the same bytes.
    if (!bytes.empty()) {
      require(server::decode_hash(sign_lib::text::hex_lower(bytes)) == bytes,
              "a decoded hash written as hex decodes to the same bytes");
    }
  }
  // Rendering the parsed value and parsing the result must give back an equal value.
  auto again = server::parse_page_json(server::render_reply(*value));
  require(again && *again == *value, "a rendered value reads back the same");
  return 0;
}
