/*
 * Manages fake drivers in one temporary folder. configure writes <name>.json with calls_log forced
 * to <name>.calls, and install copies a built variant next to it and exports the folder. load adds
 * in-process initialisation, and the call queries read the log.
 */
#include "support/fake_drivers.hpp"

#include <cstdlib>

#include "support/in_process_driver.hpp"
#include "support/test_env.hpp"

namespace test_support {

FakeDrivers::~FakeDrivers() {
  // Only an install ever set the variable, so only then is it removed.
  if (environment_set_) ::unsetenv("FAKE_PKCS11_CONFIG_DIR");
}

std::filesystem::path FakeDrivers::variant(const std::string& file) {
  return test_env::fakes_dir() / file;
}

void FakeDrivers::configure(const std::string& name, nlohmann::json config) const {
  // This overwrites any calls_log the caller gave, so queries always find the log at
  // calls_log(name).
  config["calls_log"] = calls_log(name).string();
  write_file_text(dir() / (name + ".json"), config.dump());
}

std::filesystem::path FakeDrivers::install(const std::string& name, nlohmann::json config,
                                           const std::string& variant_file) {
  configure(name, std::move(config));
  std::filesystem::copy_file(variant(variant_file), path(name));
  ::setenv("FAKE_PKCS11_CONFIG_DIR", dir().c_str(), 1);
  environment_set_ = true;
  return path(name);
}

sign_lib::pkcs11::LoadedModule FakeDrivers::load(const std::string& name, nlohmann::json config,
                                                 const std::string& variant_file) {
  return load_driver_in_process(install(name, std::move(config), variant_file).string());
}

std::vector<std::string> FakeDrivers::call_lines(const std::string& name) const {
  // A driver that logged nothing has no file yet, which gives an empty list rather than a read
  // error.
  if (!std::filesystem::exists(calls_log(name))) return {};
  return split_lines(read_file_text(calls_log(name)));
}

std::vector<std::string> FakeDrivers::calls(const std::string& name) const {
  std::vector<std::string> names;
  // The name is the text before the first space; a line without a space is taken whole.
  for (const auto& line : call_lines(name)) names.push_back(line.substr(0, line.find(' ')));
  return names;
}

void FakeDrivers::clear_calls(const std::string& name) const {
  // Removing a log that does not exist is not an error here; the next call starts a new file.
  std::filesystem::remove(calls_log(name));
}

}  // namespace test_support
