/*
 * Builds SoftHSM tokens by running tests/fixtures/softhsm_fixture.sh into a fresh temporary folder
 * and parsing the fixture.json it writes into SoftHsmToken records. The folder is removed if the
 * script fails and again by the destructor. Lookups by label search the parsed tokens in order.
 */
#include "support/softhsm_fixture.hpp"

#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/test_env.hpp"

namespace test_support {
namespace {

// A missing key gives an empty path. A present key must hold a JSON string, or get throws.
std::filesystem::path path_or_empty(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? std::filesystem::path{}
                            : std::filesystem::path(it->get<std::string>());
}

std::string text_or_empty(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? std::string{} : it->get<std::string>();
}

}  // namespace

SoftHsmFixture::SoftHsmFixture(const SoftHsmOptions& options)
    : dir_(make_temp_dir("inkwarden-softhsm")) {
  auto script = test_env::source_dir() / "tests/fixtures/softhsm_fixture.sh";
  // The script is passed to bash as an argument, so it needs no execute permission.
  std::vector<std::string> argv = {"bash", script.string(), dir_.string(), "--tokens",
                                   std::to_string(options.tokens)};
  // The flag is left out entirely when the PIN is empty.
  if (!options.ec_pin.empty()) argv.insert(argv.end(), {"--ec-pin", options.ec_pin});
  if (options.ec_second_signing) argv.push_back("--ec-second-signing");
  // A run killed at the 120 s limit has exited false, so it is treated as a failure.
  auto run = run_process(argv, {}, {}, 120s);
  if (!run.exited || run.exit_code != 0) {
    std::error_code ignored;
    // A throwing constructor never runs the destructor, so the folder has to be removed here.
    std::filesystem::remove_all(dir_, ignored);
    throw std::runtime_error("softhsm_fixture.sh failed (" + run.describe() + "): " + run.err);
  }

  // Keys read with at() are required and throw when absent. Keys read through the helpers are
  // optional and come out empty.
  auto json = nlohmann::json::parse(read_file_text(dir_ / "fixture.json"));
  module_ = json.at("module").get<std::string>();
  ca_cert_der_ = path_or_empty(json, "ca_cert_der");
  ca_cert_pem_ = path_or_empty(json, "ca_cert_pem");
  ca_key_pem_ = path_or_empty(json, "ca_key_pem");
  for (const auto& t : json.at("tokens")) {
    SoftHsmToken token;
    token.label = t.at("label").get<std::string>();
    token.slot_id = t.at("slot_id").get<unsigned long>();
    token.slot_id_text = std::to_string(token.slot_id);
    token.pin = t.at("pin").get<std::string>();
    token.so_pin = text_or_empty(t, "so_pin");
    token.key_type = t.at("key_type").get<std::string>();
    token.id_hex = text_or_empty(t, "id_hex");
    token.cert_label = text_or_empty(t, "cert_label");
    token.key_label = text_or_empty(t, "key_label");
    token.cert_der = path_or_empty(t, "cert_der");
    token.cert_pem = path_or_empty(t, "cert_pem");
    token.key_pem = path_or_empty(t, "key_pem");
    // cert_der has no fallback: an absent key gives an empty path, and read_file_bytes throws when
    // it cannot read it.
    token.cert = read_file_bytes(token.cert_der);
    token.enc_id_hex = text_or_empty(t, "enc_id_hex");
    token.enc_cert_der = path_or_empty(t, "enc_cert_der");
    token.enc_cert_pem = path_or_empty(t, "enc_cert_pem");
    token.enc_key_pem = path_or_empty(t, "enc_key_pem");
    // The encryption and second certificates are read only when their paths are given, so their
    // bytes stay empty otherwise.
    if (!token.enc_cert_der.empty()) token.enc_cert = read_file_bytes(token.enc_cert_der);
    token.second_id_hex = text_or_empty(t, "second_id_hex");
    token.second_cert_der = path_or_empty(t, "second_cert_der");
    token.second_cert_pem = path_or_empty(t, "second_cert_pem");
    token.second_key_pem = path_or_empty(t, "second_key_pem");
    if (!token.second_cert_der.empty()) token.second_cert = read_file_bytes(token.second_cert_der);
    token.ca_cert_der = path_or_empty(t, "ca_cert_der");
    token.ca_cert_pem = path_or_empty(t, "ca_cert_pem");
    tokens_.push_back(std::move(token));
  }
}

SoftHsmFixture::~SoftHsmFixture() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

const SoftHsmToken& SoftHsmFixture::token(const std::string& label) const {
  for (const auto& t : tokens_)
    if (t.label == label) return t;
  // The first token with a matching label wins, and an unknown label throws std::out_of_range.
  throw std::out_of_range("no fixture token labelled " + label);
}

// The variable is overwritten for this process, so only children started afterwards from its
// environment see it.
void SoftHsmFixture::export_conf() const { ::setenv("SOFTHSM2_CONF", conf_path().c_str(), 1); }

}  // namespace test_support
