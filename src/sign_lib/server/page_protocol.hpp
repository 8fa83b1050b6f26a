#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sign_lib/common/secret_text.hpp"
#include "sign_lib/protocol/protocol.hpp"

// Requests a web page sends and the replies it gets.
namespace sign_lib::server {

using Json = nlohmann::json;

// A page's parsed request. It may hold a PIN: its strings and nodes are wiped before they are
// freed.
using PageString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using PageJson = nlohmann::basic_json<std::map, std::vector, PageString, bool, std::int64_t,
                                      std::uint64_t, double, WipingAllocator>;

inline constexpr int kMaxJsonNesting = 127;

// The keys of a request that count; every other key and every non-object value is ignored.
struct PageRequest {
  bool get_certificates = false;
  std::optional<std::string> slot_id;
  std::optional<SecretText> pin;
  std::optional<std::string> hash;
  std::optional<std::string> certificate;
  std::optional<std::string> uuid;  // only together with certificate
};

// One JSON value (at most 127 nested levels, only whitespace after it); nothing when the text is
// not such a value. A duplicated key counts with its last value. The reader's own copy of each
// string value is wiped as soon as the value is stored.
std::optional<PageJson> parse_page_json(std::string_view text);
PageRequest read_page_request(const PageJson& value);

// Hex first, then canonical base64, after trimming Unicode white space; empty when neither.
std::vector<std::uint8_t> decode_hash(std::string_view text);

// Compact JSON, keys in ascending byte order, non-ASCII characters as they are.
std::string render_reply(const Json& reply);

Json greeting_reply();
Json certificate_list_reply(const std::optional<std::vector<protocol::CertificateInfo>>& data);
Json signing_done_reply(const protocol::SignatureResult& result);
Json signing_failed_reply(const protocol::SignatureResult& result);
Json parameters_missing_reply();
Json hash_unusable_reply();
Json waiting_for_window_reply();
Json wait_timed_out_reply();

}  // namespace sign_lib::server
