// Loading the host certificate and binding the listener, with the log lines they write.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sign_lib/platform/platform.hpp"
#include "sign_lib/server/tls_listener.hpp"
#include "support/process.hpp"
#include "support/server_harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sign_lib::server;
using test_support::count_of;

// Standard error of this process (where log events go without a collector) into a string.
class StderrCapture {
 public:
  // Flushes stdio's buffer first so earlier text still reaches the real stream, keeps a duplicate
  // of descriptor 2 for later, then points descriptor 2 at an anonymous temporary file. Nothing
  // else restores stderr, so finish() has to be called exactly once per object.
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
  }
  // Flushes again so buffered writes land in the file, puts the saved descriptor back on 2 and
  // closes the copy, then rewinds and reads the whole file. The tmpfile is deleted by fclose, so
  // the text is only available through the returned string.
  std::string finish() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    // fread returns 0 at end of file, which ends the loop; the file is read in 4096-byte chunks.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
      text.append(buffer, n);
    std::fclose(file_);
    return text;
  }

 private:
  std::FILE* file_;
  int saved_;
};

// ASSERT_TRUE inside a void helper only ends this helper, so the calling test keeps running after
// a failed command; the failure message carries the command and the child's stderr.
void sh(const std::string& command) {
  auto run = test_support::run_process({"/bin/sh", "-c", command});
  ASSERT_TRUE(run.exited && run.exit_code == 0) << command << "\n" << run.err;
}

// A loopback port nobody listens on right now.
std::uint16_t free_port() {
  // Binding to port 0 makes the kernel choose an ephemeral loopback port, which getsockname reads
  // back; the socket is then closed so the test can use that port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Reports whether a loopback listener could be opened on the port right now. SO_REUSEADDR keeps
// leftover TIME_WAIT state from counting as busy, so the check fails only while some socket still
// holds the port.
bool port_bindable(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Both steps must succeed; because of short-circuit evaluation, listen is skipped when bind
  // fails.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

// Each test gets a fresh temporary folder holding a known-good certificate and key under good/ and
// an empty certs/ folder that the code under test is pointed at. File names are built from
// tls_host_name(), as <host>.pem and <host>.key.
class TlsListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    good_ = dir_.path() / "good";
    test_support::make_dev_certs(good_);
    host_ = std::string(tls_host_name());
    certs_ = dir_.path() / "certs";
    fs::create_directories(certs_);
  }
  fs::path cert_path() const { return certs_ / (host_ + ".pem"); }
  fs::path key_path() const { return certs_ / (host_ + ".key"); }
  // Path of a file in the known-good set, e.g. good(".key") gives <tmp>/good/<host>.key; the shell
  // setups copy from these paths.
  std::string good(const std::string& suffix) const { return (good_ / (host_ + suffix)).string(); }

  TempDir dir_{"inkwarden-tls"};
  fs::path good_, certs_;
  std::string host_;
};

// Each case breaks the certs folder in one way and then checks four things: create_secure_listener
// fails with the expected top-level message, the matching TLS error line is logged exactly once,
// the bind step is never logged, and the chosen port can still be bound afterwards.
TEST_F(TlsListenerTest, CertificateProblemsAreFoundBeforeThePortIsTouched) {
  struct Case {
    std::string name;
    std::string setup;  // shell command run in the certs folder ($P: .pem, $K: .key)
    std::string outer;  // "" : filled in below from the paths
    std::string log_line;
  };
  // Absolute paths of the files the loader looks for; the setups write to them through $P and $K,
  // and the expected messages embed them.
  std::string P = cert_path().string(), K = key_path().string();
  const std::vector<Case> cases = {
      {"certificate missing", "true", "Sertifika bulunamadı: " + P,
       "[TLS][HATA] Sertifika dosyası bulunamadı: " + P},
      {"key missing", "cp " + good(".pem") + " $P", "Özel anahtar bulunamadı: " + K,
       "[TLS][HATA] Özel anahtar dosyası bulunamadı: " + K},
      {"certificate file holding only a key",
       "cp " + good(".key") + " $P; cp " + good(".key") + " $K", "Sertifika dosyası boş!",
       "[TLS][HATA] Sertifika zinciri boş! (.pem içinde CERTIFICATE bloğu yok)"},
      {"certificate with broken base64",
       "printf -- '-----BEGIN CERTIFICATE-----\\nMII*not base64*\\n-----END CERTIFICATE-----\\n' > "
       "$P;"
       " cp " +
           good(".key") + " $K",
       "Sertifika ayrıştırılamadı", "[TLS][HATA] Sertifika ayrıştırılamadı (PEM parse): "},
      {"only an encrypted key",
       "cp " + good(".pem") + " $P; openssl pkcs8 -topk8 -in " + good(".key") +
           " -passout pass:gizli -out $K",
       "Private key bulunamadı",
       "[TLS][HATA] .key dosyasında özel anahtar bulunamadı (PRIVATE KEY bloğu yok)."},
      {"key of another certificate",
       "cp " + good(".pem") +
           " $P; openssl genpkey -algorithm EC -pkeyopt "
           "ec_paramgen_curve:P-256 -out $K 2>/dev/null",
       "TLS yapılandırma hatası", "[TLS][HATA] TLS yapılandırması oluşturulamadı: "},
      {"key file unreadable", "cp " + good(".pem") + " $P; mkdir $K", "Key okunamadı",
       "[TLS][HATA] Özel anahtar okunamadı (PEM parse): Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is emptied for every case so files written by one case cannot affect the next.
    fs::remove_all(certs_);
    fs::create_directories(certs_);
    // For "key missing" this runs "cd <certs> && P=<certs>/<host>.pem K=<certs>/<host>.key && cp
    // <good>/<host>.pem $P", which leaves only the certificate in place.
    sh("cd " + certs_.string() + " && P=" + P + " K=" + K + " && " + c.setup);
    std::uint16_t port = free_port();
    StderrCapture capture;
    // The configuration is the port and the certs folder; a real port is passed so the test can
    // show afterwards that nothing was bound to it.
    auto result = create_secure_listener({port, certs_});
    auto log = capture.finish();
    ASSERT_FALSE(result.ok());
    // outer() holds only the top message of the error chain, while "{:#}" joins the whole chain
    // with ": ", as the address-in-use expectation in the bound-listener test shows.
    EXPECT_EQ(result.error().outer(), c.outer);
    EXPECT_EQ(count_of(log, c.log_line), 1u) << log;
    EXPECT_EQ(count_of(log, "[BIND] TCP portu bağlanıyor"), 0u) << log;
    // Shows that the failed call left no socket bound to the port.
    EXPECT_TRUE(port_bindable(port));
  }
}

// With the folder gone, load_tls_config logs a WARN-level line for the failed absolute-path
// conversion and reports both files as absent. It never logs a read attempt, and the full error
// chain is the not-found message alone.
TEST_F(TlsListenerTest, MissingCertsFolderLogsTheCanonicalPathWarningAndBothAbsences) {
  fs::remove_all(certs_);
  StderrCapture capture;
  auto result = load_tls_config({kServerPort, certs_});
  auto log = capture.finish();
  ASSERT_FALSE(result.ok());
  // Because "{:#}" prints the whole chain, equality here means the error has no cause beneath the
  // not-found message.
  EXPECT_EQ(fmt::format("{:#}", result.error()), "Sertifika bulunamadı: " + cert_path().string());
  EXPECT_NE(log.find(" WARN "), std::string::npos) << log;
  EXPECT_NE(log.find("[TLS] certs dizini mutlak yola çevrilemedi: No such file or directory"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[TLS] Sertifika (.pem) mevcut mu? : false"), std::string::npos);
  EXPECT_NE(log.find("[TLS] Özel anahtar (.key) mevcut mu? : false"), std::string::npos);
  EXPECT_EQ(count_of(log, "[TLS] Sertifika okunuyor"), 0u);
}

// Called with no arguments, load_tls_config looks in <exe_dir>/certs, so the expected path is
// rebuilt from exe_dir() and the host name.
TEST_F(TlsListenerTest, DefaultCertsFolderIsBesideTheExecutable) {
  auto exe = sign_lib::platform::exe_dir();
  ASSERT_TRUE(exe.data);
  auto result = load_tls_config();
  ASSERT_FALSE(result.ok());  // the test executable's folder holds no certs
  EXPECT_EQ(result.error().outer(),
            "Sertifika bulunamadı: " + (*exe.data / "certs" / (host_ + ".pem")).string());
}

// The key file holds a CERTIFICATE block followed by a SEC1 "EC PRIVATE KEY" block, so the loader
// has to skip the certificate to find the key. grep -q makes the setup fail unless openssl ec
// really wrote the SEC1 form.
TEST_F(TlsListenerTest, KeyFoundAfterACertificateInTheKeyFile) {
  // An EC certificate whose key file holds the certificate first, then a SEC1 key.
  sh("cd " + certs_.string() +
     " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out k.pem 2>/dev/null"
     " && openssl req -x509 -new -key k.pem -subj /CN=" +
     host_ + " -days 2 -out " + host_ +
     ".pem 2>/dev/null"
     " && openssl ec -in k.pem -out sec1.pem 2>/dev/null"
     " && cat " +
     host_ + ".pem sec1.pem > " + host_ + ".key && grep -q 'BEGIN EC PRIVATE KEY' " + host_ +
     ".key");
  StderrCapture capture;
  // Port 0 lets the kernel choose, since this test only checks loading and the bind port does not
  // matter.
  auto result = create_secure_listener({0, certs_});
  auto log = capture.finish();
  ASSERT_TRUE(result.ok()) << fmt::format("{:#}", result.error()) << log;
  // The self-signed certificate alone gives a chain length of 1; the development set used in the
  // bound-listener test gives 2.
  EXPECT_NE(log.find("[TLS] Sertifika yüklendi. Zincir uzunluğu: 1"), std::string::npos);
  EXPECT_NE(log.find("[TLS] Özel anahtar başarıyla yüklendi."), std::string::npos);
}

TEST_F(TlsListenerTest, BoundListenerIsLoopbackNonBlockingCloseOnExecAndReusable) {
  fs::remove_all(certs_);
  fs::copy(good_, certs_);
  std::uint16_t port = free_port();
  StderrCapture capture;
  auto result = create_secure_listener({port, certs_});
  auto log = capture.finish();
  ASSERT_TRUE(result.ok()) << fmt::format("{:#}", result.error()) << log;
  // The result keeps ownership of the descriptor, so the socket stays open while the second
  // listener is attempted below.
  int fd = result->listener.get();
  // O_NONBLOCK is a file status flag, read with F_GETFL; FD_CLOEXEC is a descriptor flag, read
  // with F_GETFD. Swapping the two commands would test the wrong flag set.
  EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  int reuse = 0;
  socklen_t size = sizeof reuse;
  ::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &size);
  EXPECT_EQ(reuse, 1);
  sockaddr_in bound{};
  size = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(bound.sin_port), port);

  std::string address = "127.0.0.1:" + std::to_string(port);
  for (const std::string& line : std::vector<std::string>{
           "[BIND] create_secure_listener çağrıldı. Hedef adres: " + address,
           "[TLS] ================================================",
           "[TLS] Sertifika yüklendi. Zincir uzunluğu: 2",
           "[TLS] load_tls_config BAŞARILI. TLS yapılandırması hazır.",
           "[BIND] TCP portu bağlanıyor (bind): " + address,
           "[BIND] BAŞARILI. Bağlanılan gerçek adres: " + address,
           "[BIND] TLS WebSocket dinleyicisi (STD) oluşturuldu: wss://" + address}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The separator line has to appear exactly twice, no more.
  EXPECT_EQ(count_of(log, "[TLS] ================================================"), 2u);
  EXPECT_NE(log.find("sign_lib::tls"), std::string::npos);

  // A second listener on the same port while the first is open: address in use.
  StderrCapture second_capture;
  // The first listener still holds the port. Its SO_REUSEADDR does not allow a second listener on
  // the same address, so bind fails with EADDRINUSE, which is 98 on Linux.
  auto second = create_secure_listener({port, certs_});
  auto second_log = second_capture.finish();
  ASSERT_FALSE(second.ok());
  // The chain reads "<address> adresine bağlanılamadı", then ": ", then the OS error text.
  EXPECT_EQ(fmt::format("{:#}", second.error()),
            address + " adresine bağlanılamadı: Address already in use (os error 98)");
  EXPECT_EQ(count_of(second_log, "[BIND][HATA] " + address +
                                     " adresine bağlanılamadı! kind=AddrInUse, "
                                     "raw_os_error=Some(98), mesaj=Address already in use"),
            1u)
      << second_log;
  EXPECT_EQ(count_of(second_log,
                     "[BIND][HATA] Port ZATEN KULLANIMDA. Uygulamanın başka bir "
                     "örneği çalışıyor olabilir."),
            1u);
}

// A Python process binds and listens on the port without SO_REUSEADDR. Waiting for its "ready"
// line ensures the port is held before the attempt. The TLS success line appearing once shows that
// configuration is loaded before bind fails.
TEST_F(TlsListenerTest, PortHeldByAnotherProcessGivesTheAddressInUseChain) {
  fs::remove_all(certs_);
  fs::copy(good_, certs_);
  std::uint16_t port = free_port();
  ChildProcess holder({"python3", "-c",
                       "import socket,sys,time\n"
                       "s=socket.socket(); s.bind(('127.0.0.1'," +
                           std::to_string(port) +
                           ")); s.listen(); print('ready', flush=True); time.sleep(60)"});
  ASSERT_EQ(holder.read_line(std::chrono::seconds(10)), "ready");
  StderrCapture capture;
  auto result = create_secure_listener({port, certs_});
  auto log = capture.finish();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().outer(),
            "127.0.0.1:" + std::to_string(port) + " adresine bağlanılamadı");
  // The chain has exactly two texts: [0] is the outer message and [1] is the OS error.
  ASSERT_EQ(result.error().texts().size(), 2u);
  EXPECT_EQ(result.error().texts()[1], "Address already in use (os error 98)");
  EXPECT_EQ(count_of(log, "Port ZATEN KULLANIMDA"), 1u) << log;
  EXPECT_EQ(count_of(log, "[TLS] load_tls_config BAŞARILI"), 1u);
}

}  // namespace
