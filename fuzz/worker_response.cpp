// The client's response reader; what it accepts is written again and must read back the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "require.hpp"
#include "sign_lib/common/text.hpp"
#include "sign_lib/protocol/protocol.hpp"

namespace protocol = sign_lib::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto response = protocol::read_response(line);
  if (!response) return 0;
  // The debug rendering of any accepted response must be valid UTF-8.
  require(sign_lib::text::is_valid_utf8(protocol::debug_render(response.value())),
          "the rendering of a response is UTF-8");
  // The written line must contain no newline and read back equal to the accepted response.
  auto written = protocol::write_response_line(response.value());
  require(static_cast<bool>(written), "an accepted response can be written");
  require(written.value().find('\n') == std::string::npos, "a written response is one line");
  auto again = protocol::read_response(written.value());
  require(again && again.value() == response.value(), "a written response reads back the same");
  return 0;
}
