#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/scoped_env.hpp"

// The driver in front of SoftHSM that ends the worker child right after chosen calls
// (tests/fakes/ending_pkcs11.cpp), put alone into a sandbox's lib/ folder:
//
//   EndingDriver ending(box, {{"C_SetPIN", 1}});  // the first C_SetPIN ends its process
//   EXPECT_EQ(ending.calls("C_Login"), 1);
//
// The worker children find its configuration through this process's environment, which is put
// back when it goes.
namespace test_support {

class WorkerSandbox;

class EndingDriver {
 public:
  // `end_after`: function name -> how many of its calls end their process (over all children).
  EndingDriver(WorkerSandbox& box, const nlohmann::json& end_after);
  EndingDriver(const EndingDriver&) = delete;
  EndingDriver& operator=(const EndingDriver&) = delete;

  // The calls of `name` so far, over all children.
  std::size_t calls(const std::string& name) const;
  // Their return values ("0xA0"), in order.
  std::vector<std::string> results(const std::string& name) const;

 private:
  ScopedEnv saved_env_{"ENDING_PKCS11_CONFIG"};
  TempDir dir_{"inkwarden-ending-driver"};
};

}  // namespace test_support

using test_support::EndingDriver;
