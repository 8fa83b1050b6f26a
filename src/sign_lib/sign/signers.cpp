/*
 * Produces token signatures over a precomputed hash. RSA keys get CKM_RSA_PKCS over a SHA-256
 * DigestInfo followed by the hash, and EC keys get CKM_ECDSA over the raw hash. Both go through
 * run_sign, which base64-encodes the token's output. Before an RSA signature the slot's standard
 * mechanisms are logged; a failure to read them only logs a warning and never stops the signing.
 */
#include "sign_lib/sign/signers.hpp"

#include <fmt/format.h>

#include <vector>

#include "sign_lib/common/text.hpp"
#include "sign_lib/log/log.hpp"

namespace sign_lib::sign {
namespace {

constexpr const char* kTarget = "sign_lib::sign";

// Values outside the vendor range are the ones the binding knows by the standard.
bool is_known_mechanism(CK_MECHANISM_TYPE mechanism) { return mechanism < CKM_VENDOR_DEFINED; }

void log_slot_mechanisms(const pkcs11::Context& context, const pkcs11::Session& session) {
  // The slot is read from the session's info, since only the context and session are passed in.
  auto info = session.info();
  if (!info) {
    IW_LOG_WARN(kTarget, "[SIGN] Oturum bilgisi (slot) alınamadı: {}", info.error().text());
    return;
  }
  auto mechanisms = context.mechanisms(info->slotID);
  if (!mechanisms) {
    IW_LOG_WARN(kTarget, "[SIGN] Kart mekanizma listesi alınamadı: {}", mechanisms.error().text());
    return;
  }
  std::vector<CK_MECHANISM_TYPE> known;
  // Vendor-defined mechanisms are left out, and the logged count is that of the kept ones.
  for (CK_MECHANISM_TYPE mechanism : mechanisms.value()) {
    if (is_known_mechanism(mechanism)) known.push_back(mechanism);
  }
  IW_LOG_INFO(kTarget, "[SIGN] Kartın bildirdiği mekanizmalar ({} adet): {}", known.size(),
              mechanism_list_debug(known));
}

SignatureStep run_sign(const pkcs11::Session& session, CK_MECHANISM_TYPE mechanism,
                       const SigningKey& key, std::span<const std::uint8_t> data) {
  auto signature = session.sign(mechanism, key.handle, data);
  // A failed signature carries no messages, only the error text with the token's rendering.
  if (!signature) {
    return SignatureStep::failure({},
                                  {fmt::format("İmzalama hatası: {}", signature.error().text())});
  }
  return SignatureStep::success(text::base64_encode(signature.value()));
}

}  // namespace

std::string mechanism_list_debug(std::span<const CK_MECHANISM_TYPE> mechanisms) {
  std::string out = "[";
  for (std::size_t i = 0; i < mechanisms.size(); ++i) {
    if (i > 0) out += ", ";
    // Each entry is quoted and entries are comma-separated, so {1, 2} yields ["Mechanism(1)",
    // "Mechanism(2)"]; an empty span yields [].
    out += fmt::format("\"Mechanism({})\"", mechanisms[i]);
  }
  out += "]";
  return out;
}

SignatureStep sign_rsa_pkcs1_sha256(const pkcs11::Context& context, const pkcs11::Session& session,
                                    const SigningKey& key, std::span<const std::uint8_t> hash) {
  // A wrong-length hash is refused before anything is logged or sent to the token.
  if (auto refusal = protocol::rsa_hash_length_error(hash.size())) {
    return SignatureStep::failure({}, {std::move(*refusal)});
  }
  log_slot_mechanisms(context, session);
  // The token receives the 19-byte prefix followed by the 32-byte hash, 51 bytes in all.
  std::vector<std::uint8_t> data(std::begin(kSha256DigestInfoPrefix),
                                 std::end(kSha256DigestInfoPrefix));
  data.insert(data.end(), hash.begin(), hash.end());
  return run_sign(session, CKM_RSA_PKCS, key, data);
}

SignatureStep sign_ecdsa(const pkcs11::Session& session, const SigningKey& key,
                         std::span<const std::uint8_t> hash) {
  return run_sign(session, CKM_ECDSA, key, hash);
}

}  // namespace sign_lib::sign
