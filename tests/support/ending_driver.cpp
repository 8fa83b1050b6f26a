/*
 * Sets up the ending driver as the only driver in the sandbox. A JSON file names SoftHSM as the
 * real driver, the end_after counts and a calls log, and this process's environment points at it
 * so worker children inherit the path. The queries read that log back.
 */
#include "support/ending_driver.hpp"

#include <cstdlib>
#include <fstream>

#include "support/softhsm_fixture.hpp"
#include "support/test_env.hpp"
#include "support/worker_sandbox.hpp"

namespace test_support {

EndingDriver::EndingDriver(WorkerSandbox& box, const nlohmann::json& end_after) {
  box.remove_lib_dir();
  box.add_driver(test_env::fakes_dir() / "libending_pkcs11.so", "libending.so");
  const std::filesystem::path config = dir_.path() / "config.json";
  std::ofstream(config) << nlohmann::json{{"driver", SoftHsmFixture::kModule},
                                          {"end_after", end_after},
                                          {"calls_log", (dir_.path() / "calls.log").string()}};
  ::setenv("ENDING_PKCS11_CONFIG", config.c_str(), 1);
}

std::vector<std::string> EndingDriver::results(const std::string& name) const {
  std::vector<std::string> found;
  std::ifstream in(dir_.path() / "calls.log");
  for (std::string line; std::getline(in, line);) {
    // The prefix test includes the space, so "C_Sign" does not match "C_SignInit" lines. For
    // "C_SetPIN 0xA0" the result is "0xA0".
    if (line.rfind(name + " ", 0) == 0) found.push_back(line.substr(name.size() + 1));
  }
  return found;
}

std::size_t EndingDriver::calls(const std::string& name) const { return results(name).size(); }

}  // namespace test_support
