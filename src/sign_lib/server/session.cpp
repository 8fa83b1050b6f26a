#include "sign_lib/server/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>

#include "sign_lib/common/text.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/protocol/page_certificate.hpp"
#include "sign_lib/protocol/signature_data.hpp"
#include "sign_lib/server/page_inbox.hpp"
#include "sign_lib/server/page_origin.hpp"
#include "sign_lib/server/page_protocol.hpp"

namespace sign_lib::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr const char* kTarget = "sign_lib";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* kTooManyWaiting = "Bekleyen PIN isteği sınırı aşıldı; istek reddedildi.";
constexpr const char* kTooManyKept = "İstek beklerken en fazla 8 mesaj gönderilebilir.";
static_assert(kMaxKeptMessages == 8, "kTooManyKept names the bound of kept messages");

// The page at the other end of one connection.
struct Page {
  WebSocket& ws;
  PageInbox inbox;
  std::string origin;  // as the window may show it
  std::string site;    // what the bound of waiting requests per site counts by
};

// Closes the connection when the handshakes are not done within the limit.
class HandshakeDeadline {
 public:
  HandshakeDeadline(tcp::socket& socket, std::chrono::milliseconds limit)
      : timer_(socket.get_executor()), state_(std::make_shared<State>()) {
    timer_.expires_after(limit);
    // Runs on the connection's strand, like the handshakes; `done` is set before the socket
    // can go.
    timer_.async_wait([state = state_, &socket](boost::system::error_code ec) {
      if (ec || state->done) return;
      state->expired = true;
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    });
  }
  ~HandshakeDeadline() { finish(); }
  HandshakeDeadline(const HandshakeDeadline&) = delete;
  HandshakeDeadline& operator=(const HandshakeDeadline&) = delete;

  void finish() {
    state_->done = true;
    timer_.cancel();
  }
  // A handshake's error as it is reported: "timed out" when the limit closed the connection.
  boost::system::error_code reason(const boost::system::error_code& ec) const {
    return state_->expired ? boost::system::error_code(asio::error::timed_out) : ec;
  }

 private:
  struct State {
    bool done = false;
    bool expired = false;
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

std::string error_debug(const boost::system::error_code& ec) {
  return fmt::format("Error {{ category: {}, code: {}, message: {} }}", ec.category().name(),
                     ec.value(), log::debug_quote(ec.message()));
}

// The outcome of a send is not looked at; a broken connection shows at the next read.
// (Replies are built into named values before the call: temporaries inside co_await expressions
// are not safe with every compiler.)
asio::awaitable<void> send_text(WebSocket& ws, std::string text) {
  ws.text(true);
  co_await ws.async_write(asio::buffer(text), kTuple);
}

asio::awaitable<protocol::CertificatesResult> run_list_job(const ConnectionContext& context) {
  auto list = context.settings->worker.list_certificates;
  std::function<protocol::CertificatesResult()> body = [list] { return list(); };
  auto outcome = co_await async_run_blocking<protocol::CertificatesResult>(
      *context.pool, std::move(body), asio::use_awaitable);
  if (outcome) co_return std::move(outcome).value();
  co_return protocol::CertificatesResult::failure(
      {}, {fmt::format("Sertifika listeleme görevi çöktü: {}", outcome.error())});
}

asio::awaitable<void> answer_listing(WebSocket& ws, const ConnectionContext& context) {
  auto result = co_await run_list_job(context);
  if (!result.errors.empty()) {
    IW_LOG_WARN(kTarget, "[WSS] Sertifika listeleme hataları: {}", log::debug_list(result.errors));
  }
  std::string reply = render_reply(certificate_list_reply(result.data));
  co_await send_text(ws, std::move(reply));
}

std::string signing_reply(const protocol::SignatureResult& result) {
  if (result.data) return render_reply(signing_done_reply(result));
  return render_reply(signing_failed_reply(result));
}

void report_to_window(const ConnectionContext& context, const protocol::SignatureResult& result,
                      hand_off::RequestId request) {
  if (!context.status) return;
  if (result.data) {
    std::string text = "İmzalama Başarılı";
    if (!result.messages.empty()) text = result.messages.front();
    context.status->send(hand_off::WsStatus::success(std::move(text), request));
  } else {
    std::string text = "İmzalama Başarısız";
    if (!result.errors.empty()) text = result.errors.front();
    context.status->send(hand_off::WsStatus::error(std::move(text), request));
  }
}

// The window's signing answers as the slot path does: its data names the certificate the window
// named, and the slot path's message stands for the certificate path's.
protocol::SignatureResult as_slot_signing(protocol::SignatureResult result,
                                          const std::string& certificate) {
  if (!result.data || !result.data->is_object()) return result;
  auto signature = result.data->find("signature");
  if (signature == result.data->end() || !signature->is_string()) return result;
  result.data = protocol::signature_data_json(
      protocol::SlotSignature{certificate, signature->get<std::string>()});
  std::replace(result.messages.begin(), result.messages.end(),
               std::string(protocol::kCertificateSigningDone),
               std::string(protocol::kSlotSigningDone));
  return result;
}

// The window names the certificate: the page's reply carries it and its key signs.
asio::awaitable<void> sign_with_window(Page& page, ConnectionContext& context,
                                       hand_off::PinHandOff::Registration registration,
                                       std::vector<std::uint8_t> hash,
                                       hand_off::PinRequest notice) {
  auto outcome =
      co_await wait_for_hand_off(std::move(registration), std::move(notice), context.settings->wait,
                                 context.pin_request, page.inbox);
  using End = WaitOutcome::End;
  if (outcome.end == End::page_gone) co_return;
  if (outcome.end == End::timed_out) {
    std::string reply = render_reply(wait_timed_out_reply());
    co_await send_text(page.ws, std::move(reply));
    if (context.status) {
      context.status->send(
          hand_off::WsStatus::error("Süre doldu, PIN girilmedi.", outcome.request));
    }
    co_return;
  }
  auto result = protocol::SignatureResult::failure({}, {std::move(outcome.reason)});
  if (outcome.end == End::refused) {
    std::string reply = signing_reply(result);
    co_await send_text(page.ws, std::move(reply));
    co_return;
  }
  if (outcome.end == End::confirmed) {
    hand_off::HandOff& values = *outcome.values;
    std::optional<std::string> certificate = values.certificate;
    auto signed_result =
        co_await run_sign_job(context, std::move(values.slot_id), std::move(values.pin),
                              std::move(hash), std::move(certificate), std::nullopt);
    result = as_slot_signing(std::move(signed_result), values.certificate);
  }
  report_to_window(context, result, outcome.request);
  std::string reply = signing_reply(result);
  co_await send_text(page.ws, std::move(reply));
}

// The message's buffer and its parsed value are released here, before the request is handled:
// while it waits for the worker or the window, a request holds only the values that count.
std::optional<PageRequest> read_page_message(PageBuffer payload) {
  auto data = payload.cdata();
  auto value =
      parse_page_json(std::string_view(static_cast<const char*>(data.data()), data.size()));
  if (!value) return std::nullopt;
  return read_page_request(*value);
}

asio::awaitable<void> dispatch(Page& page, ConnectionContext& context, PageRequest request) {
  if (request.get_certificates) {
    co_await answer_listing(page.ws, context);
    co_return;
  }
  if (!request.hash) {
    std::string reply = render_reply(parameters_missing_reply());
    co_await send_text(page.ws, std::move(reply));
    co_return;
  }
  auto hash = decode_hash(*request.hash);
  if (hash.empty()) {
    std::string reply = render_reply(hash_unusable_reply());
    co_await send_text(page.ws, std::move(reply));
    co_return;
  }
  if (request.slot_id && request.pin) {
    auto result = co_await run_sign_job(context, std::move(*request.slot_id),
                                        std::move(*request.pin), std::move(hash),
                                        std::move(request.certificate), std::move(request.uuid));
    std::string reply = signing_reply(result);
    co_await send_text(page.ws, std::move(reply));
    co_return;
  }
  // A certificate the page names reaches the window as it is listed; one that does not decode
  // is answered at once.
  std::optional<std::string> certificate;
  if (request.certificate) {
    auto der = protocol::page_certificate_der(*request.certificate);
    if (!der) {
      std::string reply = signing_reply(
          protocol::SignatureResult::failure({}, {"Sertifika Base64 formatına çevrilemedi"}));
      co_await send_text(page.ws, std::move(reply));
      co_return;
    }
    certificate = text::base64_encode(*der);
  }
  // Waiting requests are bounded in all and per site: one over a bound learns it at once.
  auto registration = context.hand_off->register_request({}, page.site);
  if (!registration.admitted()) {
    std::string refused = signing_reply(protocol::SignatureResult::failure({}, {kTooManyWaiting}));
    co_await send_text(page.ws, std::move(refused));
    co_return;
  }
  std::string waiting = render_reply(waiting_for_window_reply());
  co_await send_text(page.ws, std::move(waiting));
  hand_off::PinRequest notice{0, page.origin, std::move(request.slot_id), std::move(certificate),
                              hash.size()};
  co_await sign_with_window(page, context, std::move(registration), std::move(hash),
                            std::move(notice));
}

// The page sent more than is kept while its request waits: a close frame (1008) says why. A page
// that does not answer it within `limit` is cut off.
asio::awaitable<void> close_over_bound(WebSocket& ws, std::chrono::milliseconds limit) {
  ws.set_option(websocket::stream_base::timeout{limit, websocket::stream_base::none(), false});
  const websocket::close_reason reason(websocket::close_code::policy_error, kTooManyKept);
  co_await ws.async_close(reason, kTuple);
}

// When the connection ends, the WebSocket layer's read buffer is wiped with all it holds.
class ReadBufferWipe {
 public:
  explicit ReadBufferWipe(WebSocket& ws) : ws_(ws) {}
  ~ReadBufferWipe() { wipe_read_buffer(ws_, true); }
  ReadBufferWipe(const ReadBufferWipe&) = delete;
  ReadBufferWipe& operator=(const ReadBufferWipe&) = delete;

 private:
  WebSocket& ws_;
};

// The WebSocket handshake, with the upgrade request read first for the page's Origin header:
// its text as the window may show it, and its site.
asio::awaitable<boost::system::error_code> accept_page(WebSocket& ws,
                                                       const ConnectionContext& context,
                                                       std::string& origin, std::string& site) {
  PageBuffer buffer{PageAllocator<char>(*context.page_memory)};
  beast::http::request<beast::http::empty_body> upgrade;
  auto [read_error, size] =
      co_await beast::http::async_read(ws.next_layer(), buffer, upgrade, kTuple);
  if (read_error) co_return read_error;
  auto header = upgrade.find(beast::http::field::origin);
  const auto sent =
      header == upgrade.end() ? std::nullopt : std::optional<std::string_view>(header->value());
  origin = page_origin_text(sent);
  site = context.sites->site_of(sent);
  auto [accept_error] = co_await ws.async_accept(upgrade, kTuple);
  co_return accept_error;
}

}  // namespace

asio::awaitable<protocol::SignatureResult> run_sign_job(const ConnectionContext& context,
                                                        std::string slot_id, SecretText pin,
                                                        std::vector<std::uint8_t> hash,
                                                        std::optional<std::string> certificate,
                                                        std::optional<std::string> uuid) {
  auto sign = context.settings->worker.sign;
  auto job = std::make_shared<worker_client::SignJob>(
      worker_client::SignJob{std::move(slot_id), std::move(pin), std::move(hash),
                             std::move(certificate), std::move(uuid)});
  std::function<protocol::SignatureResult()> body = [sign, job] { return sign(std::move(*job)); };
  auto outcome = co_await async_run_blocking<protocol::SignatureResult>(
      *context.pool, std::move(body), asio::use_awaitable);
  if (outcome) co_return std::move(outcome).value();
  co_return protocol::SignatureResult::failure(
      {}, {fmt::format("İmzalama görevi çöktü: {}", outcome.error())});
}

asio::awaitable<void> handle_connection(tcp::socket stream, ConnectionContext context) {
  WebSocket ws(std::move(stream), *context.tls);
  ReadBufferWipe wipe_at_end(ws);
  ws.read_message_max(kPageMessageLimit);

  HandshakeDeadline deadline(beast::get_lowest_layer(ws), context.settings->handshake_time_limit);
  auto [tls_error] =
      co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, kTuple);
  if (tls_error) {
    IW_LOG_WARN(kTarget, "TLS handshake başarısız: {}", error_debug(deadline.reason(tls_error)));
    co_return;
  }
  std::string origin;
  std::string site;
  auto ws_error = co_await accept_page(ws, context, origin, site);
  if (ws_error) {
    IW_LOG_WARN(kTarget, "WebSocket handshake başarısız: {}",
                error_debug(deadline.reason(ws_error)));
    co_return;
  }
  deadline.finish();
  std::string greeting = render_reply(greeting_reply());
  co_await send_text(ws, std::move(greeting));

  // A page that sent its close frame has completed the closing handshake once the layer has
  // answered it, even when it then drops TLS without a close_notify (browsers do).
  bool close_received = false;
  ws.control_callback([&close_received](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close) close_received = true;
  });
  Page page{ws, PageInbox(ws, context.page_memory), std::move(origin), std::move(site)};
  for (;;) {
    auto message = co_await page.inbox.next();
    const auto& read_error = message.error;
    if (read_error == websocket::error::closed || (read_error && close_received)) co_return;
    if (read_error) {
      IW_LOG_WARN(kTarget, "WebSocket hatası: {}", error_debug(read_error));
      if (read_error == make_error_code(InboxError::too_many_kept_messages)) {
        co_await close_over_bound(ws, context.settings->handshake_time_limit);
      }
      co_return;
    }
    if (!message.text) continue;
    auto request = read_page_message(std::move(message.payload));
    if (!request) continue;
    co_await dispatch(page, context, std::move(*request));
  }
}

}  // namespace sign_lib::server
