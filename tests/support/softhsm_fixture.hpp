#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"

// SoftHSM2 tokens made by tests/fixtures/softhsm_fixture.sh in a fresh temporary folder
// (removed again by the destructor).
namespace test_support {

struct SoftHsmToken {
  std::string label;          // "Imza RSA", "Imza EC", "Imza RSA 2"
  unsigned long slot_id = 0;  // as SoftHSM assigned it
  std::string slot_id_text;   // the same number in decimal
  std::string pin;            // user PIN: "1234", or the EC token's own one
  std::string so_pin;         // "12345678"
  std::string key_type;       // "RSA" or "EC"
  std::string id_hex;         // CKA_ID of the signing key pair and certificate: "01"
  std::string cert_label;     // CKA_LABEL of the signing certificate
  std::string key_label;      // CKA_LABEL of the signing key pair
  std::filesystem::path cert_der, cert_pem, key_pem;
  std::vector<std::uint8_t> cert;  // contents of cert_der
  // Encryption certificate and key (only on "Imza RSA"; empty paths otherwise), CKA_ID "02".
  std::string enc_id_hex;
  std::filesystem::path enc_cert_der, enc_cert_pem, enc_key_pem;
  std::vector<std::uint8_t> enc_cert;
  // A second signing key pair and certificate (only on "Imza EC", when asked for), CKA_ID "03".
  std::string second_id_hex;
  std::filesystem::path second_cert_der, second_cert_pem, second_key_pem;
  std::vector<std::uint8_t> second_cert;
  std::filesystem::path ca_cert_der, ca_cert_pem;

  bool has_encryption_cert() const { return !enc_cert_der.empty(); }
};

struct SoftHsmOptions {
  int tokens = 2;                  // 2, or 3 with "Imza RSA 2"
  std::string ec_pin;              // "Imza EC"'s user PIN when it differs from "1234"
  bool ec_second_signing = false;  // "Imza EC" also holds a second signing certificate
};

class SoftHsmFixture {
 public:
  static constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";

  // Runs the script with the options; throws std::runtime_error on failure.
  explicit SoftHsmFixture(const SoftHsmOptions& options = {});
  ~SoftHsmFixture();
  SoftHsmFixture(const SoftHsmFixture&) = delete;
  SoftHsmFixture& operator=(const SoftHsmFixture&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // Value for SOFTHSM2_CONF.
  std::filesystem::path conf_path() const { return dir_ / "softhsm2.conf"; }
  std::filesystem::path module_path() const { return module_; }
  std::filesystem::path ca_cert_der() const { return ca_cert_der_; }
  std::filesystem::path ca_cert_pem() const { return ca_cert_pem_; }
  std::filesystem::path ca_key_pem() const { return ca_key_pem_; }

  const std::vector<SoftHsmToken>& tokens() const { return tokens_; }
  const SoftHsmToken& rsa() const { return token("Imza RSA"); }
  const SoftHsmToken& ec() const { return token("Imza EC"); }
  // By label; throws std::out_of_range when absent.
  const SoftHsmToken& token(const std::string& label) const;

  // Sets SOFTHSM2_CONF in this (test) process, for code that loads SoftHSM in-process.
  void export_conf() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path module_;
  std::filesystem::path ca_cert_der_, ca_cert_pem_, ca_key_pem_;
  std::vector<SoftHsmToken> tokens_;
};

}  // namespace test_support

using test_support::SoftHsmFixture;
using test_support::SoftHsmOptions;
using test_support::SoftHsmToken;
