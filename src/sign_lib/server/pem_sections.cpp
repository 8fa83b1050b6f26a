/*
 * Reads a PEM text one section at a time through an OpenSSL memory BIO and turns OpenSSL's error
 * queue into message text. The reader's failures use that text.
 */
#include "sign_lib/server/pem_sections.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace sign_lib::server {

std::string take_openssl_error(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  // The queue is cleared before this check, so an empty queue gives the caller's fallback and no
  // stale error is left behind.
  if (code == 0) return std::string(fallback);
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

PemReader::PemReader(std::string_view text)
    : bio_(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))) {}

Result<std::optional<PemSection>> PemReader::next() {
  using Out = Result<std::optional<PemSection>>;
  if (!bio_) return Out::fail("out of memory");
  // Old errors are cleared first, so the check below sees only this read's failure.
  ERR_clear_error();
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (PEM_read_bio(bio_.get(), &name, &header, &data, &length) != 1) {
    unsigned long code = ERR_peek_last_error();
    // A missing BEGIN line means the text is used up, so it is the normal end and not an error.
    if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
      ERR_clear_error();
      return Out(std::nullopt);
    }
    return Out::fail(take_openssl_error("PEM read error"));
  }
  OsslChars name_owner(name);
  OsslChars header_owner(header);
  OsslBytes data_owner(data);
  PemSection section{name, header != nullptr ? header : "", {data, data + length}};
  // The decoded bytes may be key material, so they are wiped here, before `data_owner` frees them
  // at scope end.
  OPENSSL_cleanse(data, static_cast<size_t>(length));
  return Out(std::move(section));
}

}  // namespace sign_lib::server
