/*
 * Turns a WorkerError into a log rendering and into the text shown to the user, then wraps that
 * text as the failure result of each client operation. kind_name and debug serve the log.
 * worker_error_user_message picks one text per kind and appends the detail to every kind except
 * Timeout. The error_result template builds each protocol result from that text. The PIN change
 * path goes its own way only when the child was lost after the request had been written in full.
 */
#include <fmt/format.h>

#include "sign_lib/log/log.hpp"
#include "sign_lib/worker_client/worker_error.hpp"

namespace sign_lib::worker_client {

// The return after the switch is reached only by a Kind value outside the five enumerators, which
// gets "?".
std::string_view WorkerError::kind_name() const {
  switch (kind) {
    case Kind::Spawn:
      return "Spawn";
    case Kind::Died:
      return "Died";
    case Kind::Timeout:
      return "Timeout";
    case Kind::Transport:
      return "Transport";
    case Kind::Protocol:
      return "Protocol";
  }
  return "?";
}

// Timeout renders bare because its detail is empty. Every other kind renders as Kind("detail"),
// with the detail passed through log::debug_quote.
std::string WorkerError::debug() const {
  if (kind == Kind::Timeout) return "Timeout";
  return fmt::format("{}({})", kind_name(), log::debug_quote(detail));
}

// Transport and Protocol share one text. A Kind value outside the switch gets an empty string from
// the final return.
std::string worker_error_user_message(const WorkerError& error) {
  switch (error.kind) {
    case WorkerError::Kind::Spawn:
      return fmt::format("Kart hizmeti süreci başlatılamadı. (Ayrıntı: {})", error.detail);
    case WorkerError::Kind::Died:
      return fmt::format(
          "Akıllı kart okuyucu servisi kullanılamıyor. Kart hizmetini (pcscd / Smart Card) "
          "kontrol edip tekrar deneyin. (Ayrıntı: {})",
          error.detail);
    case WorkerError::Kind::Timeout:
      return "Akıllı kart işlemi zaman aşımına uğradı. Kart hizmetini kontrol edip tekrar "
             "deneyin.";
    case WorkerError::Kind::Transport:
    case WorkerError::Kind::Protocol:
      return fmt::format("Akıllı kart hizmetiyle iletişim kurulamadı. (Ayrıntı: {})", error.detail);
  }
  return {};
}

namespace {
// Each result type is expected to offer a static failure(first, second) factory. The first
// argument stays empty and the second holds the single user-facing text.
template <class R>
R error_result(const WorkerError& error) {
  return R::failure({}, {worker_error_user_message(error)});
}
}  // namespace

protocol::TokensResult list_error_result_tokens(const WorkerError& error) {
  return error_result<protocol::TokensResult>(error);
}
protocol::CertificatesResult list_error_result(const WorkerError& error) {
  return error_result<protocol::CertificatesResult>(error);
}
protocol::SignatureResult sign_error_result(const WorkerError& error) {
  return error_result<protocol::SignatureResult>(error);
}
protocol::PinChangedResult pin_change_error_result(const WorkerError& error) {
  // Only Died and Timeout count as losing the child. Spawn, Transport and Protocol always get the
  // generic text, even with request_delivered set. For example, Timeout with request_delivered
  // true yields kPinChangeMayHaveHappened, while Timeout with request_delivered false yields the
  // plain timeout text.
  const bool child_lost =
      error.kind == WorkerError::Kind::Died || error.kind == WorkerError::Kind::Timeout;
  if (child_lost && error.request_delivered) {
    return protocol::PinChangedResult::failure({}, {std::string(kPinChangeMayHaveHappened)});
  }
  return error_result<protocol::PinChangedResult>(error);
}

}  // namespace sign_lib::worker_client
