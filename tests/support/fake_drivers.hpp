#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "sign_lib/pkcs11/driver_scan.hpp"
#include "support/process.hpp"

// Fake PKCS#11 drivers (tests/fakes), each a copy of a built variant under a name of its own in
// one temporary folder, configured by <folder>/<name>.json and writing every call it sees to
// <folder>/<name>.calls (PINs are never written there).
//
//   FakeDrivers fakes;
//   auto module = fakes.load("a.so", {{"slots", {{{"id", 1}}}}});  // into this process
//   EXPECT_EQ(fakes.calls("a.so").back(), "C_GetSlotList");
//
// For a worker in a sandbox: box.set_fake_config_dir(fakes.dir()), fakes.configure(name, ...),
// box.add_driver(FakeDrivers::variant(...), name).
namespace test_support {

class FakeDrivers {
 public:
  static constexpr const char* kVariant = "libfake_pkcs11.so";

  FakeDrivers() = default;
  // Unsets FAKE_PKCS11_CONFIG_DIR when `install` set it.
  ~FakeDrivers();
  FakeDrivers(const FakeDrivers&) = delete;
  FakeDrivers& operator=(const FakeDrivers&) = delete;

  // A built variant: "libfake_pkcs11.so", "libfake_pkcs11_v3.so", "_noinit", "_nolist".
  static std::filesystem::path variant(const std::string& file = kVariant);

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path path(const std::string& name) const { return dir() / name; }

  // Writes the driver's configuration, its calls log added.
  void configure(const std::string& name, nlohmann::json config = nlohmann::json::object()) const;
  // Copies the variant to <folder>/<name> and configures it; points this process's
  // FAKE_PKCS11_CONFIG_DIR at the folder. Returns the copy's path.
  std::filesystem::path install(const std::string& name,
                                nlohmann::json config = nlohmann::json::object(),
                                const std::string& variant_file = kVariant);
  // `install`, then loaded into this process the way the worker loads a driver.
  sign_lib::pkcs11::LoadedModule load(const std::string& name,
                                      nlohmann::json config = nlohmann::json::object(),
                                      const std::string& variant_file = kVariant);

  // The calls log's lines ("C_Sign session=1 ..."), and the function names alone, in order.
  std::vector<std::string> call_lines(const std::string& name) const;
  std::vector<std::string> calls(const std::string& name) const;
  void clear_calls(const std::string& name) const;

 private:
  std::filesystem::path calls_log(const std::string& name) const {
    return dir() / (name + ".calls");
  }

  TempDir dir_{"inkwarden-fake-drivers"};
  bool environment_set_ = false;
};

}  // namespace test_support

using test_support::FakeDrivers;
