// The update check against a real HTTPS server on loopback: the lines on each standard stream
// and what reaches the window.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/update/update_check.hpp"
#include "sign_lib/common/text.hpp"
#include "support/process.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app::update;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Matcher;
using testing::StartsWith;

// Prefix of the stderr line for transport failures; the rest is libcurl's message and the URL in
// parentheses.
constexpr const char* kConnectFailure =
    "[UPDATE HATA] URL'ye bağlanılamadı veya istek reddedildi: ";
// Prefix of the stderr line for body reading or parsing failures, including the size cap.
constexpr const char* kJsonFailure =
    "[UPDATE HATA] JSON ayrıştırma başarısız. Struct ile JSON uyuşmuyor olabilir: ";

// One reply of the Python test server, serialised to routes.json by ManifestServer; the optional
// fields are only written when set.
struct Route {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
  // A Content-Length that differs from the real body: 4096 declared over a short body gives the
  // "partial file" failure.
  std::optional<int> declared_length;
  bool unannounced = false;  // no Content-Length: the body ends when the connection closes
  long pad = 0;              // letters "a" sent in place of "@PAD@" in the body
};
using Routes = std::map<std::string, Route>;

// Fields are initialised in order: status, body, and a JSON Content-Type header.
Route manifest(const std::string& body, int status = 200) {
  return {status, body, {{"Content-Type", "application/json"}}};
}

// n redirects from the manifest path, then the manifest.
Routes redirect_chain(int n, const std::string& body) {
  Routes routes;
  std::string from = "/inkwarden/update.json";
  for (int hop = 1; hop <= n; ++hop) {
    std::string to = "/hop/" + std::to_string(hop);
    routes[from] = {302, "", {{"Location", to}}};
    from = to;
  }
  routes[from] = manifest(body);
  return routes;
}

// The check reads proxies from the environment; the cases that want one set it themselves.
class NoProxyEnvironment : public testing::Environment {
 public:
  // Both cases of each name are cleared because libcurl reads either; gtest runs this once before
  // the first test.
  void SetUp() override {
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                             "https_proxy", "NO_PROXY", "no_proxy"}) {
      ::unsetenv(name);
    }
  }
};
// Registered during static initialisation; gtest takes ownership of the environment object.
[[maybe_unused]] testing::Environment* const kNoProxy =
    testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

// Leaf certificates made by the project's own script, each under its own development CA (the
// script's CA is limited to one host name); ca() is one file that trusts all of them.
struct TestPki {
  // Runs the project script once per host into its own subfolder and throws with the script's
  // stderr if it fails. Each host's dev-ca.pem is appended to one bundle, which is complete when
  // the stream closes at the end of the constructor.
  explicit TestPki(const std::vector<std::string>& hosts) {
    std::ofstream bundle(ca(), std::ios::binary);
    for (const auto& host : hosts) {
      auto made = test_support::run_process(
          {"bash", (test_env::source_dir() / "scripts/make-dev-cert.sh").string(),
           (dir.path() / host).string(), host});
      if (!made.exited || made.exit_code != 0) throw std::runtime_error(made.err);
      std::ifstream ca_file(dir.path() / host / "dev-ca.pem", std::ios::binary);
      bundle << ca_file.rdbuf();
    }
  }
  fs::path ca() const { return dir.path() / "trusted-cas.pem"; }
  fs::path chain(const std::string& host) const { return dir.path() / host / (host + ".pem"); }
  fs::path key(const std::string& host) const { return dir.path() / host / (host + ".key"); }
  TempDir dir{"inkwarden-update-pki"};
};

// libcurl resolves "localhost" and every name under it to loopback itself.
constexpr const char* kDownloadHost = "indir.localhost";

const TestPki& trusted_pki() {
  // A function-local static, so the three certificate sets are built once on first use and shared
  // by every test.
  static const TestPki pki({"localhost", "other.test", kDownloadHost});
  return pki;
}

// The manifest server, serving `routes` with the certificate of `host`.
class ManifestServer {
 public:
  // Writes the routes, starts the server with the given host's chain and key, and waits up to 20 s
  // for a "PORT <n>" line. For "PORT 43817" the port is 43817; any other first line throws with
  // the server's stderr.
  ManifestServer(const Routes& routes, const TestPki& pki = trusted_pki(),
                 const std::string& host = "localhost") {
    nlohmann::json config = nlohmann::json::object();
    for (const auto& [path, route] : routes) {
      nlohmann::json entry = {
          {"status", route.status}, {"body", route.body}, {"headers", route.headers}};
      if (route.declared_length) entry["declared_length"] = *route.declared_length;
      if (route.unannounced) entry["unannounced"] = true;
      if (route.pad > 0) entry["pad"] = route.pad;
      config[path] = entry;
    }
    test_support::write_file_text(dir_.path() / "routes.json", config.dump());
    process_.emplace(std::vector<std::string>{
        "/usr/bin/python3",
        (test_env::source_dir() / "tests/integration/manifest_server.py").string(),
        pki.chain(host).string(), pki.key(host).string(), (dir_.path() / "routes.json").string()});
    auto line = process_->read_line(std::chrono::seconds(20));
    if (!line || !line->starts_with("PORT ")) {
      throw std::runtime_error("manifest server did not start: " + process_->err());
    }
    port_ = std::stoi(line->substr(5));
  }

  // The host name changes only the URL, not the certificate served. A server started for
  // "other.test" and reached as indir.localhost therefore fails the name check.
  std::string url(const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(port_) + "/inkwarden/update.json";
  }

  // The requests served so far.
  std::vector<nlohmann::json> requests() {
    std::vector<nlohmann::json> seen;
    while (auto line = process_->read_line(std::chrono::milliseconds(200))) {
      seen.push_back(nlohmann::json::parse(*line));
    }
    return seen;
  }

 private:
  TempDir dir_{"inkwarden-update-server"};
  std::optional<ChildProcess> process_;
  int port_ = 0;
};

// A loopback port nobody listens on right now.
int unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

struct Streams {
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// Runs `body` with this process's standard output and error going to files.
Streams capture_streams(const std::function<void()>& body) {
  TempDir dir("inkwarden-update-streams");
  std::fflush(stdout);
  std::fflush(stderr);
  int saved_out = ::dup(1);
  int saved_err = ::dup(2);
  std::FILE* out = std::fopen((dir.path() / "out").c_str(), "w");
  std::FILE* err = std::fopen((dir.path() / "err").c_str(), "w");
  ::dup2(::fileno(out), 1);
  ::dup2(::fileno(err), 2);
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  std::fclose(out);
  std::fclose(err);
  return {test_support::split_lines(test_support::read_file_text(dir.path() / "out")),
          test_support::split_lines(test_support::read_file_text(dir.path() / "err"))};
}

struct CheckRun {
  Streams streams;
  std::vector<UpdateInfo> sent;
};

// With receiver_alive false, the receiver is destroyed before the check runs, so anything sent has
// no reader. Otherwise every queued value is drained with try_receive after the check returns.
CheckRun run_check(const UpdateCheckSettings& settings, bool receiver_alive = true) {
  auto [sender, receiver] = update_channel();
  std::optional<UpdateReceiver> kept(std::move(receiver));
  if (!receiver_alive) kept.reset();
  CheckRun run;
  run.streams = capture_streams([&] { check_for_updates(std::move(sender), settings); });
  if (kept) {
    while (auto value = kept->try_receive()) run.sent.push_back(std::move(*value));
  }
  return run;
}

UpdateCheckSettings settings_for(const std::string& url) {
  UpdateCheckSettings settings;
  settings.manifest_url = url;
  settings.ca_file = trusted_pki().ca().string();
  return settings;
}

// The two lines every run prints first, whatever happens next.
std::vector<Matcher<std::string>> head_lines(const std::string& url) {
  return {"[UPDATE] Güncelleme kontrolü başlıyor...", "[UPDATE] Hedef URL: " + url};
}

const std::string kNewer =
    R"({"latest_version":"0.7.0","release_notes":"Hata düzeltmeleri\nve iyileştirmeler",)"
    R"("platforms":{"linux":{"strategy":"notify","package":"inkwarden"},"macos":null}})";
// The expected debug rendering of kNewer: the null macos entry and the missing windows entry both
// read as None, and the missing download URLs read as empty strings.
const std::string kNewerRead =
    R"(UpdateInfo { latest_version: "0.7.0", release_notes: "Hata düzeltmeleri\nve )"
    R"(iyileştirmeler", windows_download_url: "", linux_download_url: "", macos_download_url: )"
    R"("", platforms: Some(UpdatePlatforms { windows: None, linux: Some(Notify { package: )"
    R"(Some("inkwarden"), info_url: None }), macos: None }) })";
// Positional fields: version, notes, three empty download URLs, then platforms with only linux set
// to the notify strategy.
const UpdateInfo kNewerInfo{
    "0.7.0",
    "Hata düzeltmeleri\nve iyileştirmeler",
    "",
    "",
    "",
    UpdatePlatforms{std::nullopt, strategy::Notify{"inkwarden", std::nullopt}, std::nullopt}};

// only_version("0.7.0") gives {"latest_version":"0.7.0"}; read_line_of shows every other field at
// its default.
std::string only_version(const std::string& version) {
  return R"({"latest_version":")" + version + R"("})";
}
std::string read_line_of(const std::string& version) {
  return R"([UPDATE] JSON başarıyla okundu: UpdateInfo { latest_version: ")" + version +
         R"(", release_notes: "", windows_download_url: "", linux_download_url: "", )"
         R"(macos_download_url: "", platforms: None })";
}
// 0.6.4 is the default running version, as ProductionSettings checks.
std::string versions_line(const std::string& version) {
  return "[UPDATE] Mevcut Sürüm (CMakeLists.txt): 0.6.4, Sunucudaki Sürüm (JSON): " + version;
}

struct ServedCase {
  const char* name;
  Routes routes;
  // After the two opening lines.
  std::vector<Matcher<std::string>> out;
  std::vector<Matcher<std::string>> err;
  std::vector<UpdateInfo> sent;
  bool receiver_alive = true;
};

// Each case starts a fresh server, runs one check, and compares the whole of stdout (the head
// lines plus the case's own lines), the whole of stderr, and exactly what was sent.
TEST(UpdateCheck, AgainstLocalHttpsServer) {
  const std::string newer_line = "[UPDATE] YENİ SÜRÜM VAR! UI'a bildirim gönderilecek.";
  const std::string current_line = "[UPDATE] Uygulama güncel. İşlem iptal.";
  const UpdateInfo only_070{"0.7.0", "", "", "", "", std::nullopt};
  // The cases show that the HTTP status is only logged and the body is parsed anyway: a 404 HTML
  // page fails as JSON, while 500 and 599 carrying a manifest are announced. Ten redirects
  // succeed, while the eleventh fails with /hop/10 named in the message. A leading "v" or a blank
  // makes the server version unparseable, and 0.6.4-rc.1 counts as older than 0.6.4 while 0.6.4+2
  // counts as newer.
  const ServedCase cases[] = {
      {"200 with a newer manifest: announced and sent",
       {{"/inkwarden/update.json", manifest(kNewer)}},
       {"[UPDATE] Sunucuya bağlanıldı. HTTP Status: 200 OK",
        "[UPDATE] JSON başarıyla okundu: " + kNewerRead, versions_line("0.7.0"), newer_line},
       {},
       {kNewerInfo}},
      {"equal version: up to date, nothing sent",
       {{"/inkwarden/update.json", manifest(only_version("0.6.4"))}},
       {"[UPDATE] Sunucuya bağlanıldı. HTTP Status: 200 OK", read_line_of("0.6.4"),
        versions_line("0.6.4"), current_line},
       {},
       {}},
      {"older pre-release of the running version",
       {{"/inkwarden/update.json", manifest(only_version("0.6.4-rc.1"))}},
       {"[UPDATE] Sunucuya bağlanıldı. HTTP Status: 200 OK", read_line_of("0.6.4-rc.1"),
        versions_line("0.6.4-rc.1"), current_line},
       {},
       {}},
      {"same version with build metadata counts as newer",
       {{"/inkwarden/update.json", manifest(only_version("0.6.4+2"))}},
       {"[UPDATE] Sunucuya bağlanıldı. HTTP Status: 200 OK", read_line_of("0.6.4+2"),
        versions_line("0.6.4+2"), newer_line},
       {},
       {UpdateInfo{"0.6.4+2", "", "", "", "", std::nullopt}}},
      {"404 with an HTML page",
       {{"/inkwarden/update.json",
         {404, "<html><body>Not Found</body></html>", {{"Content-Type", "text/html"}}}}},
       {"[UPDATE] Sunucuya bağlanıldı. HTTP Status: 404 Not Found"},
       {std::string(kJsonFailure) + "error decoding response body"},
       {}},
      {"500 with a newer manifest is announced like a 200",
       {{"/inkwarden/update.json", manifest(only_version("0.7.0"), 500)}},
       {"[UPDATE] Sunucuya bağlanıldı. HTTP Status: 500 Internal Server Error",
        read_line_of("0.7.0"), versions_line("0.7.0"), newer_line},
       {},
       {only_070}},
      {"a status without a standard phrase",
       {{"/inkwarden/update.json", manifest(only_version("0.7.0"), 599)}},
       {"[UPDATE] Sunucuya bağlanıldı. HTTP Status: 599 <unknown status code>",
        read_line_of("0.7.0"), versions_line("0.7.0"), newer_line},
       {},
       {only_070}},
      {"ten redirects are followed; only the final status is shown",
       redirect_chain(10, only_version("0.7.0")),
       {"[UPDATE] Sunucuya bağlanıldı. HTTP Status: 200 OK", read_line_of("0.7.0"),
        versions_line("0.7.0"), newer_line},
       {},
       {only_070}},
      {"eleven redirects fail the request",
       redirect_chain(11, only_version("0.7.0")),
       {},
       {testing::AllOf(
           StartsWith(std::string(kConnectFailure) + "Number of redirects hit maximum amount"),
           HasSubstr("/hop/10)"))},
       {}},
      {"a version with a prefix letter",
       {{"/inkwarden/update.json", manifest(only_version("v0.7.0"))}},
       {"[UPDATE] Sunucuya bağlanıldı. HTTP Status: 200 OK", read_line_of("v0.7.0"),
        versions_line("v0.7.0")},
       {"[UPDATE HATA] Sunucu sürümü (JSON) SemVer formatında değil: unexpected character 'v' "
        "while parsing major version number"},
       {}},
      {"a version with blanks around it",
       {{"/inkwarden/update.json", manifest(only_version(" 0.7.0"))}},
       {"[UPDATE] Sunucuya bağlanıldı. HTTP Status: 200 OK", read_line_of(" 0.7.0"),
        versions_line(" 0.7.0")},
       {"[UPDATE HATA] Sunucu sürümü (JSON) SemVer formatında değil: unexpected character ' ' "
        "while parsing major version number"},
       {}},
      {"the window's end is gone: the notice is dropped silently",
       {{"/inkwarden/update.json", manifest(only_version("0.7.0"))}},
       {"[UPDATE] Sunucuya bağlanıldı. HTTP Status: 200 OK", read_line_of("0.7.0"),
        versions_line("0.7.0"), newer_line},
       {},
       {},
       false},
      {"a body cut short after the head",
       {{"/inkwarden/update.json", {200, only_version("0.7.0"), {}, 4096}}},
       {"[UPDATE] Sunucuya bağlanıldı. HTTP Status: 200 OK"},
       {std::string(kJsonFailure) + "error reading response body: Transferred a partial file"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestServer server(c.routes);
    CheckRun run = run_check(settings_for(server.url()), c.receiver_alive);
    auto out = head_lines(server.url());
    out.insert(out.end(), c.out.begin(), c.out.end());
    // ElementsAreArray requires the same count and order, so any extra or reordered line fails the
    // case.
    EXPECT_THAT(run.streams.out, ElementsAreArray(out));
    EXPECT_THAT(run.streams.err, ElementsAreArray(c.err));
    EXPECT_EQ(run.sent, c.sent);
  }
}

TEST(UpdateCheck, SendsAPlainGetWithStockHeaders) {
  ManifestServer server({{"/inkwarden/update.json", manifest(only_version("0.6.4"))}});
  run_check(settings_for(server.url()));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/inkwarden/update.json");
  std::vector<std::string> names;
  // Each recorded header is a [name, value] pair.
  for (const auto& header : requests[0]["headers"]) {
    names.push_back(header[0]);
    if (header[0] == "Accept") {
      EXPECT_EQ(header[1], "*/*");
    }
  }
  EXPECT_THAT(names, testing::UnorderedElementsAre("Host", "Accept"));
}

// Nothing listens on the port, so the connection is refused: stdout holds only the two head lines,
// and the one stderr line ends with the URL in parentheses.
TEST(UpdateCheck, ConnectionRefusedGivesOnlyThreeLines) {
  const std::string url =
      "https://localhost:" + std::to_string(unused_port()) + "/inkwarden/update.json";
  CheckRun run = run_check(settings_for(url));
  EXPECT_THAT(run.streams.out, ElementsAreArray(head_lines(url)));
  ASSERT_EQ(run.streams.err.size(), 1u);
  EXPECT_THAT(run.streams.err[0], StartsWith(std::string(kConnectFailure) +
                                             "Couldn't connect to server: Failed to connect"));
  EXPECT_THAT(run.streams.err[0], testing::EndsWith("(" + url + ")"));
  EXPECT_TRUE(run.sent.empty());
}

TEST(UpdateCheck, ServerCertificateIsVerified) {
  // A separate CA that is not in the trusted bundle; static, so it is built once.
  static const TestPki foreign({"localhost"});
  struct Case {
    const char* name;
    const TestPki& pki;
    std::string host;
  };
  const Case cases[] = {
      {"certificate for another host name", trusted_pki(), "other.test"},
      {"certificate from an untrusted authority", foreign, "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestServer server({{"/inkwarden/update.json", manifest(only_version("0.7.0"))}}, c.pki,
                          c.host);
    CheckRun run = run_check(settings_for(server.url()));
    EXPECT_THAT(run.streams.out, ElementsAreArray(head_lines(server.url())));
    ASSERT_EQ(run.streams.err.size(), 1u);
    EXPECT_THAT(run.streams.err[0],
                StartsWith(std::string(kConnectFailure) + "SSL peer certificate"));
    EXPECT_TRUE(run.sent.empty());
  }
}

// An HTTPS_PROXY pointing at a dead port makes the first check fail; NO_PROXY=localhost makes the
// second one bypass it. Both variables are cleared before any assertion, so a failing ASSERT
// cannot leave them set for later tests.
TEST(UpdateCheck, ProxyFromTheEnvironment) {
  ManifestServer server({{"/inkwarden/update.json", manifest(only_version("0.7.0"))}});
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(unused_port());
  ::setenv("HTTPS_PROXY", dead_proxy.c_str(), 1);
  CheckRun through_proxy = run_check(settings_for(server.url()));
  ::setenv("NO_PROXY", "localhost", 1);
  CheckRun bypassed = run_check(settings_for(server.url()));
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("NO_PROXY");

  ASSERT_EQ(through_proxy.streams.err.size(), 1u);
  EXPECT_THAT(through_proxy.streams.err[0], StartsWith(kConnectFailure));
  EXPECT_TRUE(through_proxy.sent.empty());
  EXPECT_TRUE(bypassed.streams.err.empty());
  EXPECT_EQ(bypassed.sent.size(), 1u);
}

TEST(UpdateCheck, RunningVersionThatIsNoSemVer) {
  ManifestServer server({{"/inkwarden/update.json", manifest(only_version("0.7.0"))}});
  UpdateCheckSettings settings = settings_for(server.url());
  // "0.6" lacks a patch number, so the comparison fails after the versions line and nothing is
  // sent.
  settings.running_version = "0.6";
  CheckRun run = run_check(settings);
  EXPECT_EQ(run.streams.out.back(),
            "[UPDATE] Mevcut Sürüm (CMakeLists.txt): 0.6, Sunucudaki Sürüm (JSON): 0.7.0");
  EXPECT_THAT(run.streams.err,
              ElementsAreArray({"[UPDATE HATA] Mevcut sürüm (CMakeLists.txt) SemVer formatında "
                                "değil: unexpected end of input after minor version number"}));
  EXPECT_TRUE(run.sent.empty());
}

TEST(UpdateCheck, ProductionSettings) {
  UpdateCheckSettings settings;
  // The URL is built by string-literal concatenation with the compile-time host macro;
  // manifest_url applies the same pattern to any host:port.
  EXPECT_EQ(settings.manifest_url, "https://" INKWARDEN_UPDATE_HOST "/inkwarden/update.json");
  EXPECT_EQ(settings.ca_file, INKWARDEN_UPDATE_CA_FILE);
  EXPECT_EQ(settings.running_version, "0.6.4");
  EXPECT_EQ(manifest_url("indir.example.test:8443"),
            "https://indir.example.test:8443/inkwarden/update.json");
}

}  // namespace

// The body is capped at 1 MiB and the release notes shown at 4 KiB; a larger body fails the
// check with the JSON failure line, which sums the body up and never shows it.
TEST(UpdateCheck, TheBodyAndTheNotesShownAreCapped) {
  const std::string head = R"({"latest_version":"0.7.0","release_notes":")";
  const std::string tail = R"("})";
  // padded(1L << 20) gives a 43-byte head, a 2-byte tail and a pad of 1048531 'a's, so the body is
  // exactly 1048576 bytes; the "@PAD@" marker itself is replaced and not counted.
  auto padded = [&](long body_bytes, bool announced = true) {
    Route route = manifest(head + "@PAD@" + tail);
    route.pad = body_bytes - static_cast<long>(head.size() + tail.size());
    route.unannounced = !announced;
    return route;
  };
  struct Case {
    const char* name;
    Route route;
    std::string reason;
  };
  // 256L << 20 is 268435456, the figure in the expected reason. (1L << 20) + 1 is 1048577 bytes
  // sent without a Content-Length, so the cap has to trip while reading.
  const Case oversized[] = {
      {"256 MiB announced", padded(256L << 20),
       "the server announced 268435456 bytes; a manifest may have 1048576 at most"},
      {"a byte over 1 MiB, without a length", padded((1L << 20) + 1, false),
       "more than 1048576 bytes came; a manifest may have 1048576 at most"},
  };
  for (const auto& c : oversized) {
    SCOPED_TRACE(c.name);
    ManifestServer server({{"/inkwarden/update.json", c.route}});
    CheckRun run = run_check(settings_for(server.url()));
    auto out = head_lines(server.url());
    out.push_back("[UPDATE] Sunucuya bağlanıldı. HTTP Status: 200 OK");
    EXPECT_THAT(run.streams.out, ElementsAreArray(out));
    EXPECT_THAT(run.streams.err, ElementsAreArray({std::string(kJsonFailure) +
                                                   "error reading response body: " + c.reason}));
    EXPECT_TRUE(run.sent.empty());
  }
  {
    // A body of exactly 1 MiB is accepted. The notes shown are cut to 4093 'a's plus U+2026, which
    // takes 3 bytes in UTF-8, for 4096 bytes in all; every stdout line stays under 4500 bytes, so
    // the full notes are never printed.
    SCOPED_TRACE("1 MiB, read; its notes cut");
    ManifestServer server({{"/inkwarden/update.json", padded(1L << 20)}});
    CheckRun run = run_check(settings_for(server.url()));
    EXPECT_TRUE(run.streams.err.empty());
    ASSERT_EQ(run.sent.size(), 1u);
    EXPECT_EQ(run.sent[0].release_notes, std::string(4093, 'a') + "\u2026");
    for (const auto& line : run.streams.out) EXPECT_LT(line.size(), 4500u);
  }
}

// Redirects are followed over HTTPS to any host whose certificate holds, and never to another
// scheme.
TEST(UpdateCheck, RedirectsFollowHttpsOnly) {
  // download presents the indir.localhost certificate; misnamed presents the other.test
  // certificate but is reached under indir.localhost.
  ManifestServer download({{"/inkwarden/update.json", manifest(only_version("0.7.0"))}},
                          trusted_pki(), kDownloadHost);
  ManifestServer misnamed({{"/inkwarden/update.json", manifest(only_version("0.7.0"))}},
                          trusted_pki(), "other.test");
  auto redirect_to = [](const std::string& target) {
    return Routes{{"/inkwarden/update.json", {302, "", {{"Location", target}}}}};
  };
  {
    SCOPED_TRACE("to another HTTPS host");
    ManifestServer server(redirect_to(download.url(kDownloadHost)));
    CheckRun run = run_check(settings_for(server.url()));
    auto out = head_lines(server.url());
    out.insert(out.end(),
               {"[UPDATE] Sunucuya bağlanıldı. HTTP Status: 200 OK", read_line_of("0.7.0"),
                versions_line("0.7.0"), "[UPDATE] YENİ SÜRÜM VAR! UI'a bildirim gönderilecek."});
    EXPECT_THAT(run.streams.out, ElementsAreArray(out));
    EXPECT_THAT(run.streams.err, testing::IsEmpty());
    EXPECT_EQ(run.sent.size(), 1u);
    // The redirect target served exactly one request, so the check did not go back to the first
    // server for the manifest.
    EXPECT_EQ(download.requests().size(), 1u);
  }
  {
    SCOPED_TRACE("to another host whose certificate does not name it");
    // The handshake fails on the name mismatch, and the error names the redirect target, not the
    // first URL.
    ManifestServer server(redirect_to(misnamed.url(kDownloadHost)));
    CheckRun run = run_check(settings_for(server.url()));
    EXPECT_THAT(run.streams.out, ElementsAreArray(head_lines(server.url())));
    EXPECT_THAT(run.streams.err,
                ElementsAreArray({testing::AllOf(
                    StartsWith(std::string(kConnectFailure) + "SSL peer certificate"),
                    HasSubstr(misnamed.url(kDownloadHost)))}));
    EXPECT_TRUE(run.sent.empty());
  }
  // The http target is refused before any connection is made, so nothing has to listen on this
  // port.
  const std::string plain = "http://localhost:" + std::to_string(unused_port());
  {
    SCOPED_TRACE("to http");
    ManifestServer server(redirect_to(plain + "/update.json"));
    CheckRun run = run_check(settings_for(server.url()));
    EXPECT_THAT(run.streams.out, ElementsAreArray(head_lines(server.url())));
    EXPECT_THAT(run.streams.err,
                ElementsAreArray({std::string(kConnectFailure) + "Redirect refused: " + plain +
                                  "/update.json is not HTTPS (" + server.url() + ")"}));
    EXPECT_TRUE(run.sent.empty());
  }
  // Each "ş" is 2 bytes in UTF-8, so 300 of them make 600 bytes. The extra "a" in the second path
  // shifts the byte offsets by one, so the cut falls at a different spot in each case, and both
  // must still end on a whole character before the ellipsis.
  std::string letters;
  for (int i = 0; i < 300; ++i) letters += "ş";
  for (const std::string& path : {"/" + letters, "/a" + letters}) {
    SCOPED_TRACE("to a long http address: its start, cut between characters");
    ManifestServer server(redirect_to(plain + path));
    CheckRun run = run_check(settings_for(server.url()));
    ASSERT_EQ(run.streams.err.size(), 1u);
    const std::string& line = run.streams.err[0];
    EXPECT_THAT(line,
                StartsWith(std::string(kConnectFailure) + "Redirect refused: " + plain + "/"));
    EXPECT_THAT(line, testing::EndsWith("ş\u2026 is not HTTPS (" + server.url() + ")"));
    EXPECT_TRUE(sign_lib::text::is_valid_utf8(line)) << line;
    EXPECT_LT(line.size(), 400u);
  }
  // Every connection to misnamed failed at the handshake, so it never recorded an HTTP request.
  EXPECT_TRUE(misnamed.requests().empty());
}
