// The worker's request reader; what it accepts is written again and must read back the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "require.hpp"
#include "sign_lib/common/text.hpp"
#include "sign_lib/protocol/protocol.hpp"

namespace protocol = sign_lib::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // Lines the reader rejects end the run with no checks.
  auto request = protocol::read_request(line);
  if (!request) return 0;
  auto written = protocol::write_request(request.value());
  require(static_cast<bool>(written), "an accepted request can be written");
  // The written form is checked as text: one line, valid UTF-8, and read back equal to the
  // accepted request.
  std::string_view text = written.value().view();
  require(text.find('\n') == std::string_view::npos, "a written request is one line");
  require(sign_lib::text::is_valid_utf8(text), "a written request is UTF-8");
  auto again = protocol::read_request(text);
  require(again && again.value() == request.value(), "a written request reads back the same");
  return 0;
}
