#include "sign_lib/server/tls_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio/ssl/context.hpp>
#include <cerrno>
#include <vector>

#include "sign_lib/common/text.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"
#include "sign_lib/server/io_error.hpp"
#include "sign_lib/server/pem_sections.hpp"

namespace sign_lib::server {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "sign_lib::tls";
constexpr std::string_view kBanner = "[TLS] ================================================";
constexpr int kBacklog = 128;

using TlsResult = Result<TlsAcceptor, ErrorChain>;
using Bytes = std::vector<std::uint8_t>;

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
  bool at_open;
  int code;
};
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
  return content;
}

bool file_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool is_encrypted(const PemSection& section) {
  return section.headers.find("ENCRYPTED") != std::string::npos;
}

bool is_private_key_label(std::string_view label) {
  return label == "RSA PRIVATE KEY" || label == "PRIVATE KEY" || label == "EC PRIVATE KEY";
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

EVP_PKEY* decode_private_key(const PemSection& key) {
  const unsigned char* p = key.der.data();
  long length = static_cast<long>(key.der.size());
  if (key.label == "RSA PRIVATE KEY") return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, length);
  if (key.label == "EC PRIVATE KEY") return d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, length);
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length);
  if (info == nullptr) return nullptr;
  EVP_PKEY* pkey = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  return pkey;
}

// One chain and one key for every server name; TLS 1.2 and 1.3, the library's default suites,
// no client authentication, no ALPN.
Result<TlsAcceptor, std::string> build_server_config(const std::vector<Bytes>& chain,
                                                     const PemSection& key) {
  using Out = Result<TlsAcceptor, std::string>;
  ERR_clear_error();
  std::vector<std::unique_ptr<X509, X509Free>> certificates;
  for (const auto& der : chain) {
    const unsigned char* p = der.data();
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (certificate == nullptr) return Out::fail(take_openssl_error("invalid certificate"));
    certificates.emplace_back(certificate);
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(decode_private_key(key));
  if (!pkey) return Out::fail(take_openssl_error("invalid private key"));

  TlsAcceptor context;
  try {
    context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  } catch (const std::exception& error) {
    return Out::fail(error.what());
  }
  SSL_CTX* raw = context->native_handle();
  if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(raw, certificates.front().get()) != 1) {
    return Out::fail(take_openssl_error());
  }
  for (std::size_t i = 1; i < certificates.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(raw, certificates[i].get()) != 1) {
      return Out::fail(take_openssl_error());
    }
  }
  if (SSL_CTX_use_PrivateKey(raw, pkey.get()) != 1 || SSL_CTX_check_private_key(raw) != 1) {
    return Out::fail(take_openssl_error());
  }
  SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
  // Idle connections give their record buffers back.
  SSL_CTX_set_mode(raw, SSL_MODE_RELEASE_BUFFERS);
  return context;
}

fs::path resolve_certs_dir(const ListenerOptions& options, fs::path& app_root,
                           std::optional<ErrorChain>& error) {
  if (options.certs_dir) {
    app_root = options.certs_dir->parent_path();
    return *options.certs_dir;
  }
  auto dir = platform::exe_dir();
  if (!dir.data) {
    auto texts = join(dir.errors, ", ");
    IW_LOG_ERROR(kTarget, "[TLS][HATA] Uygulama kök dizini bulunamadı: {}", texts);
    error = ErrorChain(fmt::format("Uygulama dizini bulunamadı: {}", texts));
    return {};
  }
  app_root = *dir.data;
  return app_root / "certs";
}

}  // namespace

std::string bind_address_text(std::uint16_t port) { return fmt::format("127.0.0.1:{}", port); }

TlsResult load_tls_config(const ListenerOptions& options) {
  IW_LOG_INFO(kTarget, "{}", kBanner);
  IW_LOG_INFO(kTarget, "[TLS] load_tls_config: exe dizinine göre başlatılıyor.");
  OPENSSL_init_ssl(0, nullptr);  // the default provider serves the whole process

  fs::path app_root;
  std::optional<ErrorChain> root_error;
  fs::path certs = resolve_certs_dir(options, app_root, root_error);
  if (root_error) return TlsResult::fail(*root_error);
  IW_LOG_INFO(kTarget, "[TLS] Uygulama kök dizini (app_root): {}", app_root.string());

  const std::string host(tls_host_name());
  fs::path cert_path = certs / (host + ".pem");
  fs::path key_path = certs / (host + ".key");
  IW_LOG_INFO(kTarget, "[TLS] certs dizini              : {}", certs.string());
  IW_LOG_INFO(kTarget, "[TLS] Sertifika (.pem) yolu     : {}", cert_path.string());
  IW_LOG_INFO(kTarget, "[TLS] Özel anahtar (.key) yolu  : {}", key_path.string());

  std::error_code ec;
  auto absolute = fs::canonical(certs, ec);
  if (ec) {
    IW_LOG_WARN(kTarget, "[TLS] certs dizini mutlak yola çevrilemedi: {}",
                platform::errno_text(ec.value()));
  } else {
    IW_LOG_INFO(kTarget, "[TLS] certs dizini (mutlak)     : {}", absolute.string());
  }

  bool cert_exists = file_exists(cert_path);
  bool key_exists = file_exists(key_path);
  IW_LOG_INFO(kTarget, "[TLS] Sertifika (.pem) mevcut mu? : {}", cert_exists);
  IW_LOG_INFO(kTarget, "[TLS] Özel anahtar (.key) mevcut mu? : {}", key_exists);
  if (!cert_exists) {
    IW_LOG_ERROR(kTarget, "[TLS][HATA] Sertifika dosyası bulunamadı: {}", cert_path.string());
    return TlsResult::fail(ErrorChain(fmt::format("Sertifika bulunamadı: {}", cert_path.string())));
  }
  if (!key_exists) {
    IW_LOG_ERROR(kTarget, "[TLS][HATA] Özel anahtar dosyası bulunamadı: {}", key_path.string());
    return TlsResult::fail(
        ErrorChain(fmt::format("Özel anahtar bulunamadı: {}", key_path.string())));
  }

  // Certificate chain: every CERTIFICATE section, in file order.
  IW_LOG_INFO(kTarget, "[TLS] Sertifika okunuyor: {}", cert_path.string());
  auto cert_text = read_file(cert_path);
  if (!cert_text && cert_text.error().at_open) {
    auto io = IoError::from_errno(cert_text.error().code);
    IW_LOG_ERROR(kTarget, "[TLS][HATA] Sertifika açılamadı ({}): kind={}, {}", cert_path.string(),
                 io.kind_name(), io.message());
    return TlsResult::fail(ErrorChain("Sertifika açılamadı", io.message()));
  }
  std::vector<Bytes> chain;
  auto cert_parse_failure = [&](const std::string& cause) {
    IW_LOG_ERROR(kTarget, "[TLS][HATA] Sertifika ayrıştırılamadı (PEM parse): {}", cause);
    return TlsResult::fail(ErrorChain("Sertifika ayrıştırılamadı", cause));
  };
  if (!cert_text) return cert_parse_failure(IoError::from_errno(cert_text.error().code).message());
  PemReader cert_reader(*cert_text);
  for (;;) {
    auto section = cert_reader.next();
    if (!section) return cert_parse_failure(section.error());
    if (!*section) break;
    if ((*section)->label == "CERTIFICATE") chain.push_back(std::move((*section)->der));
  }
  if (chain.empty()) {
    IW_LOG_ERROR(kTarget, "[TLS][HATA] Sertifika zinciri boş! (.pem içinde CERTIFICATE bloğu yok)");
    return TlsResult::fail(ErrorChain("Sertifika dosyası boş!"));
  }
  IW_LOG_INFO(kTarget, "[TLS] Sertifika yüklendi. Zincir uzunluğu: {}", chain.size());

  // Private key: the first unencrypted PKCS #1, PKCS #8 or SEC1 section.
  IW_LOG_INFO(kTarget, "[TLS] Özel anahtar okunuyor: {}", key_path.string());
  auto key_text = read_file(key_path);
  if (!key_text && key_text.error().at_open) {
    auto io = IoError::from_errno(key_text.error().code);
    IW_LOG_ERROR(kTarget, "[TLS][HATA] Özel anahtar açılamadı ({}): kind={}, {}", key_path.string(),
                 io.kind_name(), io.message());
    return TlsResult::fail(ErrorChain("Key açılamadı", io.message()));
  }
  auto key_read_failure = [&](const std::string& cause) {
    IW_LOG_ERROR(kTarget, "[TLS][HATA] Özel anahtar okunamadı (PEM parse): {}", cause);
    return TlsResult::fail(ErrorChain("Key okunamadı", cause));
  };
  if (!key_text) return key_read_failure(IoError::from_errno(key_text.error().code).message());
  std::optional<PemSection> key;
  PemReader key_reader(*key_text);
  while (!key) {
    auto section = key_reader.next();
    if (!section) return key_read_failure(section.error());
    if (!*section) break;
    if (is_private_key_label((*section)->label) && !is_encrypted(**section)) {
      key = std::move(*section);
    } else if (!(*section)->der.empty()) {
      OPENSSL_cleanse((*section)->der.data(), (*section)->der.size());
    }
  }
  if (!key) {
    IW_LOG_ERROR(kTarget,
                 "[TLS][HATA] .key dosyasında özel anahtar bulunamadı (PRIVATE KEY bloğu yok).");
    return TlsResult::fail(ErrorChain("Private key bulunamadı"));
  }
  IW_LOG_INFO(kTarget, "[TLS] Özel anahtar başarıyla yüklendi.");

  auto config = build_server_config(chain, *key);
  OPENSSL_cleanse(key->der.data(), key->der.size());
  OPENSSL_cleanse(key_text->data(), key_text->size());
  if (!config) {
    IW_LOG_ERROR(kTarget, "[TLS][HATA] TLS yapılandırması oluşturulamadı: {}", config.error());
    return TlsResult::fail(ErrorChain("TLS yapılandırma hatası", config.error()));
  }
  IW_LOG_INFO(kTarget, "[TLS] load_tls_config BAŞARILI. TLS yapılandırması hazır.");
  IW_LOG_INFO(kTarget, "{}", kBanner);
  return std::move(config).value();
}

Result<SecureListener, ErrorChain> create_secure_listener(const ListenerOptions& options) {
  using Out = Result<SecureListener, ErrorChain>;
  const std::string address = bind_address_text(options.port);
  IW_LOG_INFO(kTarget, "[BIND] create_secure_listener çağrıldı. Hedef adres: {}", address);

  auto tls = load_tls_config(options);
  if (!tls) return Out::fail(tls.error());

  IW_LOG_INFO(kTarget, "[BIND] TCP portu bağlanıyor (bind): {}", address);
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(options.port);
  ::inet_pton(AF_INET, "127.0.0.1", &socket_address.sin_addr);

  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int bind_error = listener.valid() ? 0 : errno;
  if (bind_error == 0) {
    int on = 1;
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&socket_address),
               sizeof socket_address) != 0 ||
        ::listen(listener.get(), kBacklog) != 0) {
      bind_error = errno;
    }
  }
  if (bind_error != 0) {
    listener.reset();
    auto io = IoError::from_errno(bind_error);
    IW_LOG_ERROR(kTarget,
                 "[BIND][HATA] {} adresine bağlanılamadı! kind={}, raw_os_error={}, mesaj={}",
                 address, io.kind_name(), io.raw_os_error_debug(), io.message());
    switch (bind_error) {
      case EADDRINUSE:
        IW_LOG_ERROR(kTarget,
                     "[BIND][HATA] Port ZATEN KULLANIMDA. Uygulamanın başka bir örneği çalışıyor "
                     "olabilir.");
        break;
      case EACCES:
      case EPERM:
        IW_LOG_ERROR(kTarget,
                     "[BIND][HATA] İZİN REDDEDİLDİ. Güvenlik duvarı / yetki sorunu olabilir.");
        break;
      case EADDRNOTAVAIL:
        IW_LOG_ERROR(
            kTarget,
            "[BIND][HATA] Adres kullanılamıyor. Bind adresi ({}) bu makinede geçerli değil.",
            address);
        break;
      default:
        break;
    }
    return Out::fail(ErrorChain(fmt::format("{} adresine bağlanılamadı", address), io.message()));
  }

  sockaddr_in bound{};
  socklen_t bound_size = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_size) == 0) {
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &bound.sin_addr, ip, sizeof ip);
    IW_LOG_INFO(kTarget, "[BIND] BAŞARILI. Bağlanılan gerçek adres: {}:{}", ip,
                ntohs(bound.sin_port));
  } else {
    IW_LOG_WARN(kTarget, "[BIND] Bağlandı ama local_addr okunamadı: {}",
                IoError::from_errno(errno).message());
  }

  int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    auto io = IoError::from_errno(errno);
    IW_LOG_ERROR(kTarget, "[BIND][HATA] Listener non-blocking moda alınamadı: kind={}, {}",
                 io.kind_name(), io.message());
    return Out::fail(ErrorChain("set_nonblocking başarısız", io.message()));
  }

  IW_LOG_INFO(kTarget, "[BIND] TLS WebSocket dinleyicisi (STD) oluşturuldu: wss://{}", address);
  return SecureListener{std::move(listener), std::move(tls).value()};
}

}  // namespace sign_lib::server
