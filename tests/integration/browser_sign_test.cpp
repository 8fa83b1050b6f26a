// A real browser as the web page: headless Chromium (tests/e2e/browser_sign.mjs) reaches the
// signing server at wss://<tls host name>:3857, trusting the development CA through its own
// NSS database, lists the SoftHSM certificates and has a SHA-256 hash signed.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sign_lib/common/text.hpp"
#include "sign_lib/server/tls_listener.hpp"
#include "support/server_harness.hpp"
#include "support/signature_check.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using sign_lib::server::kServerPort;

fs::path e2e_dir() { return test_env::source_dir() / "tests/e2e"; }

// One run of the browser script: its JSON lines by step, and how it ended.
struct BrowserRun {
  std::map<std::string, json> steps;
  ProcessResult process;
};

struct SignRequest {
  std::string slot_id;
  std::string pin;
  std::string hash_hex;
};

BrowserRun run_browser(const ServerHost& host, const std::optional<SignRequest>& sign,
                       bool trust_ca = true) {
  // Installed by `npm install` in tests/e2e before the tests run (scripts/test.sh does it).
  if (!fs::exists(e2e_dir() / "node_modules/playwright-core")) {
    throw std::runtime_error("tests/e2e/node_modules is missing: run `npm install` in tests/e2e");
  }
  std::vector<std::string> argv = {"node",         (e2e_dir() / "browser_sign.mjs").string(),
                                   "--port",       std::to_string(host.port()),
                                   "--ca",         host.ca_file().string(),
                                   "--host",       std::string(sign_lib::server::tls_host_name()),
                                   "--timeout-ms", "60000"};
  if (!trust_ca) argv.push_back("--no-trust");
  test_support::RunOptions options;
  options.timeout = 120s;
  if (sign) {
    // The PIN goes through standard input, never the command line.
    argv.insert(argv.end(), {"--slot", sign->slot_id, "--hash", sign->hash_hex, "--pin-stdin"});
    options.stdin_text = sign->pin + "\n";
  }
  BrowserRun run;
  run.process = run_process(argv, options);
  for (const auto& line : run.process.out_lines()) {
    auto parsed = json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.contains("step")) {
      run.steps[parsed["step"].get<std::string>()] = parsed;
    }
  }
  return run;
}

std::vector<std::uint8_t> sha256(std::string_view text) {
  std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

std::vector<std::uint8_t> from_base64(const json& value) {
  auto bytes = sign_lib::text::base64_decode_strict(value.get<std::string>());
  if (!bytes) throw std::runtime_error("not base64: " + value.dump());
  return *bytes;
}

class BrowserSignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerHostOptions options;
    options.port = kServerPort;  // the browser reaches the product's own port
    host_ = new ServerHost(options);
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  static ServerHost* host_;
};

ServerHost* BrowserSignTest::host_ = nullptr;

TEST_F(BrowserSignTest, ListsCertificatesAndSignsHash) {
  const auto& rsa = host_->hsm().rsa();
  const auto hash = sha256("Inkwarden tarayıcı imza sınaması");
  auto run =
      run_browser(*host_, SignRequest{rsa.slot_id_text, rsa.pin, sign_lib::text::hex_lower(hash)});
  ASSERT_EQ(run.process.exit_code, 0) << run.process.describe() << "\nstdout:\n"
                                      << run.process.out << "\nstderr:\n"
                                      << run.process.err << "\nserver log:\n"
                                      << host_->log();

  EXPECT_EQ(run.steps["greeting"]["reply"], json({{"info", "Bağlandı"}}));

  // Every signing certificate of the fixture is offered, on its own slot.
  const json& list = run.steps["certificates"]["reply"]["result"];
  ASSERT_TRUE(list.is_array()) << run.process.out;
  for (const auto* token : {&rsa, &host_->hsm().ec()}) {
    const std::string der_b64 = sign_lib::text::base64_encode(token->cert);
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const json& c) { return c.value("base64", "") == der_b64; });
    ASSERT_NE(found, list.end()) << token->label << " missing from " << list.dump();
    EXPECT_EQ((*found)["slot_id"], token->slot_id_text);
    EXPECT_EQ((*found)["key_type"], token->key_type);
  }

  // The signature verifies against the public key of the certificate that came with it.
  const json& sign = run.steps["sign"]["reply"];
  ASSERT_TRUE(sign.contains("result")) << sign.dump();
  EXPECT_EQ(sign["errors"], json::array());
  const auto certificate = from_base64(sign["result"]["certificate"]);
  const auto signature = from_base64(sign["result"]["signature"]);
  EXPECT_EQ(certificate, rsa.cert);
  EXPECT_EQ(signature.size(), 256u);  // RSA-2048
  EXPECT_TRUE(test_support::verify_token_signature(certificate, hash, signature));
  EXPECT_FALSE(test_support::verify_token_signature(certificate, sha256("başka metin"), signature));

  // The page's close completes the closing handshake, and the server ends the connection
  // without a warning.
  EXPECT_EQ(run.steps["closed"]["close"], json({{"code", 1000}, {"reason", ""}, {"clean", true}}));
  EXPECT_FALSE(host_->wait_for_log("WebSocket hatası", 1, 2s)) << host_->log();
}

// Without the development CA in its store the browser refuses the server's certificate: the
// passing run above owes nothing to ignored certificate errors.
TEST_F(BrowserSignTest, UntrustedCaIsRefusedByTheBrowser) {
  auto run = run_browser(*host_, std::nullopt, /*trust_ca=*/false);
  EXPECT_EQ(run.process.exit_code, 1) << run.process.describe() << "\n" << run.process.err;
  EXPECT_EQ(run.steps.count("greeting"), 0u) << run.process.out;
  ASSERT_EQ(run.steps.count("error"), 1u) << run.process.out << "\n" << run.process.err;
  EXPECT_NE(run.steps["error"]["error"].get<std::string>().find("greeting"), std::string::npos);
  EXPECT_TRUE(host_->wait_for_log("TLS handshake başarısız", 1, 10s)) << host_->log();
}

}  // namespace
