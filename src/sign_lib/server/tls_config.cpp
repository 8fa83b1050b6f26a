/*
 * Builds the TLS server context from the host certificate files. It finds the certs folder, either
 * given or next to the executable, and checks that <host>.pem and <host>.key exist. It then reads
 * every CERTIFICATE section of the first file and the first unencrypted private key of the second,
 * and loads both into a Boost.Asio SSL context limited to TLS 1.2 and up. read_pem_file is the one
 * reader under both halves, and a callback decides which sections to keep and when to stop. Each
 * step returns a Result, and load_tls_config stops at the first failure. File text and key bytes
 * are cleansed with OPENSSL_cleanse once they are no longer needed.
 */
#include "sign_lib/server/tls_config.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ssl/context.hpp>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "sign_lib/common/openssl_ptr.hpp"
#include "sign_lib/common/unique_fd.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"
#include "sign_lib/server/io_error.hpp"
#include "sign_lib/server/pem_sections.hpp"

namespace sign_lib::server {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "sign_lib::tls";
constexpr std::string_view kBanner = "[TLS] ================================================";

using TlsResult = Result<TlsAcceptor, ErrorChain>;
using Bytes = std::vector<std::uint8_t>;

// Puts the separator only between items, so {"a", "b"} with ", " gives "a, b" and an empty list
// gives an empty string.
std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

// Reads the whole file; the error is the failing call's errno and whether it was the open.
struct FileError {
  // True when open failed, false when a later read failed; read_pem_file words the two cases
  // differently.
  bool at_open;
  int code;
};
// Reads in 8 KiB chunks until read returns 0. A read interrupted by a signal (EINTR) is retried,
// and any other error ends the read with its errno. O_CLOEXEC keeps the descriptor out of child
// processes.
Result<std::string, FileError> read_file(const fs::path& path) {
  using Out = Result<std::string, FileError>;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Out::fail({true, errno});
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Out::fail({false, errno});
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return Out(std::move(content));
}

// Only asks stat whether something exists at the path, so a directory or an unreadable file still
// passes; read errors surface later in read_pem_file.
bool file_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The certs folder, the folder above it, and the two files of the host certificate.
struct CertificateFiles {
  fs::path app_root;
  fs::path certs;
  fs::path certificate;
  fs::path key;
};

// With certs_dir given, app_root is its parent and is used only for logging; otherwise the certs
// folder is <executable directory>/certs. Either way the files are <certs>/<host>.pem and
// <certs>/<host>.key, with host taken from tls_host_name().
Result<CertificateFiles, ErrorChain> locate_certificate_files(const ListenerOptions& options) {
  using R = Result<CertificateFiles, ErrorChain>;
  CertificateFiles files;
  if (options.certs_dir) {
    files.app_root = options.certs_dir->parent_path();
    files.certs = *options.certs_dir;
  } else {
    auto dir = platform::exe_dir();
    // exe_dir can fail with several messages, and they are joined into one error text.
    if (!dir.data) {
      auto texts = join(dir.errors, ", ");
      IW_LOG_ERROR(kTarget, "[TLS][HATA] Uygulama kök dizini bulunamadı: {}", texts);
      return R::fail(ErrorChain(fmt::format("Uygulama dizini bulunamadı: {}", texts)));
    }
    files.app_root = *dir.data;
    files.certs = files.app_root / "certs";
  }
  const std::string host(tls_host_name());
  files.certificate = files.certs / (host + ".pem");
  files.key = files.certs / (host + ".key");
  return files;
}

// Logs where the files are looked for and fails when either is missing.
Result<Unit, ErrorChain> check_certificate_files(const CertificateFiles& files) {
  using R = Result<Unit, ErrorChain>;
  IW_LOG_INFO(kTarget, "[TLS] Uygulama kök dizini (app_root): {}", files.app_root.string());
  IW_LOG_INFO(kTarget, "[TLS] certs dizini              : {}", files.certs.string());
  IW_LOG_INFO(kTarget, "[TLS] Sertifika (.pem) yolu     : {}", files.certificate.string());
  IW_LOG_INFO(kTarget, "[TLS] Özel anahtar (.key) yolu  : {}", files.key.string());

  std::error_code ec;
  // The canonical path is only logged, so a failure here is just a warning; the existence checks
  // below decide the outcome.
  auto absolute = fs::canonical(files.certs, ec);
  if (ec) {
    IW_LOG_WARN(kTarget, "[TLS] certs dizini mutlak yola çevrilemedi: {}",
                platform::errno_text(ec.value()));
  } else {
    IW_LOG_INFO(kTarget, "[TLS] certs dizini (mutlak)     : {}", absolute.string());
  }

  bool cert_exists = file_exists(files.certificate);
  bool key_exists = file_exists(files.key);
  IW_LOG_INFO(kTarget, "[TLS] Sertifika (.pem) mevcut mu? : {}", cert_exists);
  IW_LOG_INFO(kTarget, "[TLS] Özel anahtar (.key) mevcut mu? : {}", key_exists);
  // Both flags are logged before either failure is returned, so one log shows whether one or both
  // files are missing. The certificate is reported first.
  if (!cert_exists) {
    IW_LOG_ERROR(kTarget, "[TLS][HATA] Sertifika dosyası bulunamadı: {}",
                 files.certificate.string());
    return R::fail(ErrorChain(fmt::format("Sertifika bulunamadı: {}", files.certificate.string())));
  }
  if (!key_exists) {
    IW_LOG_ERROR(kTarget, "[TLS][HATA] Özel anahtar dosyası bulunamadı: {}", files.key.string());
    return R::fail(ErrorChain(fmt::format("Özel anahtar bulunamadı: {}", files.key.string())));
  }
  return Unit{};
}

// How log lines and errors name one of the two files.
struct PemFileTexts {
  std::string_view subject;       // "[TLS][HATA] <subject> açılamadı (...)"
  std::string_view open_failed;   // outer error when the file cannot be opened
  std::string_view read_problem;  // "[TLS][HATA] <read_problem> (PEM parse): ..."
  std::string_view read_failed;   // outer error when the file cannot be read as PEM
};
constexpr PemFileTexts kCertificateTexts{"Sertifika", "Sertifika açılamadı",
                                         "Sertifika ayrıştırılamadı", "Sertifika ayrıştırılamadı"};
constexpr PemFileTexts kKeyTexts{"Özel anahtar", "Key açılamadı", "Özel anahtar okunamadı",
                                 "Key okunamadı"};

// Hands the file's PEM sections to `take` in order until it returns true. The file's text is
// wiped before it is released.
Result<Unit, ErrorChain> read_pem_file(const fs::path& path, const PemFileTexts& texts,
                                       const std::function<bool(PemSection&)>& take) {
  using R = Result<Unit, ErrorChain>;
  auto text = read_file(path);
  // An open failure gets its own message with the IoError kind. A read failure after opening is
  // reported like a parse failure, through read_failure.
  if (!text && text.error().at_open) {
    auto io = IoError::from_errno(text.error().code);
    IW_LOG_ERROR(kTarget, "[TLS][HATA] {} açılamadı ({}): kind={}, {}", texts.subject,
                 path.string(), io.kind_name(), io.message());
    return R::fail(ErrorChain(std::string(texts.open_failed), io.message()));
  }
  auto read_failure = [&](const std::string& cause) {
    IW_LOG_ERROR(kTarget, "[TLS][HATA] {} (PEM parse): {}", texts.read_problem, cause);
    return R::fail(ErrorChain(std::string(texts.read_failed), cause));
  };
  if (!text) return read_failure(IoError::from_errno(text.error().code).message());

  // outcome stays Unit when the reader runs out of sections or take accepts one.
  R outcome = Unit{};
  {
    // The reader lives in its own scope so that it is gone before the text it reads from is wiped.
    PemReader reader(*text);
    for (;;) {
      auto section = reader.next();
      if (!section) {
        outcome = read_failure(section.error());
        break;
      }
      // An empty section means there are no more sections. A true from take stops early, so
      // sections after it are never parsed.
      if (!*section || take(**section)) break;
    }
  }
  // Reached on success and on parse failure alike, so the file text is wiped either way.
  OPENSSL_cleanse(text->data(), text->size());
  return outcome;
}

// The certificate half: every CERTIFICATE section, in file order.
Result<std::vector<Bytes>, ErrorChain> read_certificate_chain(const fs::path& path) {
  using R = Result<std::vector<Bytes>, ErrorChain>;
  IW_LOG_INFO(kTarget, "[TLS] Sertifika okunuyor: {}", path.string());
  std::vector<Bytes> chain;
  // Sections with other labels are skipped, and returning false keeps the reader going to the end
  // of the file.
  auto read = read_pem_file(path, kCertificateTexts, [&chain](PemSection& section) {
    if (section.label == "CERTIFICATE") chain.push_back(std::move(section.der));
    return false;
  });
  if (!read) return R::fail(read.error());
  // A file that parses but holds no CERTIFICATE section is an error, which also guarantees
  // build_server_config a non-empty chain.
  if (chain.empty()) {
    IW_LOG_ERROR(kTarget, "[TLS][HATA] Sertifika zinciri boş! (.pem içinde CERTIFICATE bloğu yok)");
    return R::fail(ErrorChain("Sertifika dosyası boş!"));
  }
  IW_LOG_INFO(kTarget, "[TLS] Sertifika yüklendi. Zincir uzunluğu: {}", chain.size());
  return chain;
}

bool is_encrypted(const PemSection& section) {
  return section.headers.find("ENCRYPTED") != std::string::npos;
}

bool is_private_key_label(std::string_view label) {
  return label == "RSA PRIVATE KEY" || label == "PRIVATE KEY" || label == "EC PRIVATE KEY";
}

// The key half: the first unencrypted PKCS #1, PKCS #8 or SEC1 section. Other sections are
// wiped as they are passed over.
Result<PemSection, ErrorChain> read_private_key(const fs::path& path) {
  using R = Result<PemSection, ErrorChain>;
  IW_LOG_INFO(kTarget, "[TLS] Özel anahtar okunuyor: {}", path.string());
  std::optional<PemSection> key;
  // Stops at the first section that has a private-key label and is not encrypted, moving its DER
  // bytes into key. Each section passed over before it is wiped here, since the caller never sees
  // it.
  auto read = read_pem_file(path, kKeyTexts, [&key](PemSection& section) {
    if (is_private_key_label(section.label) && !is_encrypted(section)) {
      key = std::move(section);
      return true;
    }
    OPENSSL_cleanse(section.der.data(), section.der.size());
    return false;
  });
  if (!read) return R::fail(read.error());
  if (!key) {
    IW_LOG_ERROR(kTarget,
                 "[TLS][HATA] .key dosyasında özel anahtar bulunamadı (PRIVATE KEY bloğu yok).");
    return R::fail(ErrorChain("Private key bulunamadı"));
  }
  IW_LOG_INFO(kTarget, "[TLS] Özel anahtar başarıyla yüklendi.");
  return std::move(*key);
}

// Chooses the decoder by label: RSA PRIVATE KEY and EC PRIVATE KEY name their key type, and any
// other label is parsed as PKCS #8; read_private_key lets only PRIVATE KEY reach that branch. A
// null pointer means the bytes did not decode.
EvpPkeyPtr decode_private_key(const PemSection& key) {
  const unsigned char* p = key.der.data();
  long length = static_cast<long>(key.der.size());
  if (key.label == "RSA PRIVATE KEY") {
    return EvpPkeyPtr(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, length));
  }
  if (key.label == "EC PRIVATE KEY") {
    return EvpPkeyPtr(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, length));
  }
  Pkcs8InfoPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length));
  if (!info) return nullptr;
  return EvpPkeyPtr(EVP_PKCS82PKEY(info.get()));
}

// One chain and one key for every server name; TLS 1.2 and 1.3, the library's default suites,
// no client authentication, no ALPN.
Result<TlsAcceptor> build_server_config(const std::vector<Bytes>& chain, const PemSection& key) {
  using Out = Result<TlsAcceptor>;
  // Clears the OpenSSL error queue so take_openssl_error reports only errors raised by the calls
  // below.
  ERR_clear_error();
  std::vector<X509Ptr> certificates;
  // Every certificate is parsed before the context exists, so one bad block fails the whole build.
  for (const auto& der : chain) {
    const unsigned char* p = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!certificate) return Out::fail(take_openssl_error("invalid certificate"));
    certificates.push_back(std::move(certificate));
  }
  EvpPkeyPtr pkey = decode_private_key(key);
  if (!pkey) return Out::fail(take_openssl_error("invalid private key"));

  TlsAcceptor context;
  try {
    context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  } catch (const std::exception& error) {
    return Out::fail(error.what());
  }
  SSL_CTX* raw = context->native_handle();
  // front() is the leaf certificate, and it exists because read_certificate_chain rejects an empty
  // chain.
  if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(raw, certificates.front().get()) != 1) {
    return Out::fail(take_openssl_error());
  }
  // Sections after the first go into the chain sent to clients, in file order. add1 takes its own
  // reference, so each X509Ptr still frees ours.
  for (std::size_t i = 1; i < certificates.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(raw, certificates[i].get()) != 1) {
      return Out::fail(take_openssl_error());
    }
  }
  // check_private_key fails when the key does not belong to the leaf certificate.
  if (SSL_CTX_use_PrivateKey(raw, pkey.get()) != 1 || SSL_CTX_check_private_key(raw) != 1) {
    return Out::fail(take_openssl_error());
  }
  // Clients are never asked for a certificate.
  SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
  // Idle connections give their record buffers back.
  SSL_CTX_set_mode(raw, SSL_MODE_RELEASE_BUFFERS);
  // A page's records may hold a PIN: their plaintext is wiped once it has been read, and the
  // record buffers before they are released.
  SSL_CTX_set_options(raw, SSL_OP_CLEANSE_PLAINTEXT);
  return context;
}

}  // namespace

// Runs the steps in order and returns at the first failure. Earlier steps log their own errors, so
// only a failure to build the context is logged here and wrapped under an extra outer message.
TlsResult load_tls_config(const ListenerOptions& options) {
  IW_LOG_INFO(kTarget, "{}", kBanner);
  IW_LOG_INFO(kTarget, "[TLS] load_tls_config: exe dizinine göre başlatılıyor.");
  OPENSSL_init_ssl(0, nullptr);  // the default provider serves the whole process

  auto files = locate_certificate_files(options);
  if (!files) return TlsResult::fail(files.error());
  if (auto present = check_certificate_files(*files); !present) {
    return TlsResult::fail(present.error());
  }
  auto chain = read_certificate_chain(files->certificate);
  if (!chain) return TlsResult::fail(chain.error());
  auto key = read_private_key(files->key);
  if (!key) return TlsResult::fail(key.error());

  auto config = build_server_config(*chain, *key);
  // The key DER is wiped only after the context has been built, on success and on failure alike.
  OPENSSL_cleanse(key->der.data(), key->der.size());
  if (!config) {
    IW_LOG_ERROR(kTarget, "[TLS][HATA] TLS yapılandırması oluşturulamadı: {}", config.error());
    return TlsResult::fail(ErrorChain("TLS yapılandırma hatası", config.error()));
  }
  IW_LOG_INFO(kTarget, "[TLS] load_tls_config BAŞARILI. TLS yapılandırması hazır.");
  IW_LOG_INFO(kTarget, "{}", kBanner);
  return std::move(config).value();
}

}  // namespace sign_lib::server
