#include "sign_lib/server/page_protocol.hpp"

#include "sign_lib/common/text.hpp"

#include <utility>

namespace sign_lib::server {
namespace {

// The value builder's string call with the token buffer, and the parser's `m_lexer` and the
// lexer's `token_string`, are the library's internals of this version.
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 11 &&
                  NLOHMANN_JSON_VERSION_PATCH == 2,
              "A new nlohmann/json: check how src/sign_lib/server/page_protocol.cpp reaches and "
              "wipes the JSON reader's token buffer against it, then change the version here.");

// The library's own value builder, stopped at the first container nested deeper than the
// limit: the rest of the text is not read (a long run of "[" costs nothing).
class DepthLimitedReader : public nlohmann::detail::json_sax_dom_parser<PageJson> {
  using Base = nlohmann::detail::json_sax_dom_parser<PageJson>;

 public:
  explicit DepthLimitedReader(PageJson& result) : Base(result, /*allow_exceptions=*/false) {}
  // `value` is the reader's token buffer, which would keep the text (a PIN) after the parse.
  bool string(PageString& value) {
    bool stored = Base::string(value);
    wipe_string(value);
    return stored;
  }
  bool start_object(std::size_t elements) { return enter() && Base::start_object(elements); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t elements) { return enter() && Base::start_array(elements); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

 private:
  bool enter() { return ++depth_ <= kMaxJsonNesting; }
  int depth_ = 0;
};

using PageInput = decltype(nlohmann::detail::input_adapter(std::declval<const char*>(),
                                                           std::declval<const char*>()));
using PageParser = nlohmann::detail::parser<PageJson, PageInput>;
using PageLexer = nlohmann::detail::lexer<PageJson, PageInput>;

// The reader keeps the characters of the last token in a vector of its own (for its error
// texts), with the library's plain allocator, and has no way to reach it: after a parse it holds
// the text of the last string (a PIN). An explicit instantiation may name a private member
// (access is not checked there), which gives pointers to the two members on the way to it.
template <auto Member, class Tag>
struct ExposeMember {
  friend constexpr auto member_pointer(Tag) { return Member; }
};
struct ParserLexerTag {
  friend constexpr auto member_pointer(ParserLexerTag);
};
struct LexerTokenTag {
  friend constexpr auto member_pointer(LexerTokenTag);
};
template struct ExposeMember<&PageParser::m_lexer, ParserLexerTag>;
template struct ExposeMember<&PageLexer::token_string, LexerTokenTag>;

void wipe_token_text(PageParser& parser) {
  auto& token = (parser.*member_pointer(ParserLexerTag{})).*member_pointer(LexerTokenTag{});
  token.resize(token.capacity());
  wipe_bytes(token.data(), token.size());
  token.clear();
}

const PageString* string_value(const PageJson& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const PageString&>();
}

std::optional<std::string> text_value(const PageJson& object, const char* key) {
  const PageString* value = string_value(object, key);
  if (value == nullptr) return std::nullopt;
  return std::string(value->data(), value->size());
}

}  // namespace

std::optional<PageJson> parse_page_json(std::string_view text) {
  // The JSON reader would skip a byte order mark; a page's text must not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  PageJson value;
  DepthLimitedReader reader(value);
  // The text reader itself: the library's sax_parse also builds its binary readers, which do
  // not compile with a string type of its own.
  auto input = nlohmann::detail::input_adapter(text.data(), text.data() + text.size());
  PageParser parser(std::move(input), nullptr, /*allow_exceptions=*/false);
  const bool read = parser.sax_parse(&reader, /*strict=*/true) && !reader.is_errored();
  wipe_token_text(parser);
  if (!read) return std::nullopt;
  return value;
}

PageRequest read_page_request(const PageJson& value) {
  PageRequest request;
  if (!value.is_object()) return request;
  request.get_certificates = value.contains("get_certificates");
  request.slot_id = text_value(value, "slot_id");
  if (auto* pin = string_value(value, "pin")) {
    request.pin.emplace(std::string_view(pin->data(), pin->size()));
  }
  request.hash = text_value(value, "hash");
  request.certificate = text_value(value, "certificate");
  if (request.certificate) request.uuid = text_value(value, "uuid");
  return request;
}

std::vector<std::uint8_t> decode_hash(std::string_view text) {
  auto trimmed = text::trim_unicode(text);
  if (auto hex = text::hex_decode(trimmed)) return std::move(hex).value();
  if (auto bytes = text::base64_decode_strict(trimmed)) return std::move(*bytes);
  return {};
}

std::string render_reply(const Json& reply) {
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json greeting_reply() { return {{"info", "Bağlandı"}}; }

Json certificate_list_reply(const std::optional<std::vector<protocol::CertificateInfo>>& data) {
  Json list = Json::array();
  if (data) {
    for (const auto& info : *data) {
      list.push_back({{"base64", info.base64},
                      {"issuer", info.issuer},
                      {"key_type", info.key_type},
                      {"label", info.label},
                      {"mechanisms", info.mechanisms},
                      {"not_after", info.not_after},
                      {"slot_id", info.slot_id},
                      {"subject", info.subject}});
    }
  }
  return {{"result", std::move(list)}};
}

Json signing_done_reply(const protocol::SignatureResult& result) {
  return {{"errors", result.errors},
          {"messages", result.messages},
          {"result", result.data.value_or(Json())}};
}

Json signing_failed_reply(const protocol::SignatureResult& result) {
  return {
      {"error", "İmzalama başarısız"}, {"errors", result.errors}, {"messages", result.messages}};
}

Json parameters_missing_reply() { return {{"error", "Eksik parametreler"}}; }
Json hash_unusable_reply() { return {{"error", "Geçersiz hash formatı"}}; }
Json waiting_for_window_reply() {
  return {{"info", "PIN veya Slot ID eksik, UI\u2019dan bekleniyor..."}};
}
Json wait_timed_out_reply() { return {{"error", "PIN veya Slot ID alınamadı (timeout)"}}; }

}  // namespace sign_lib::server
