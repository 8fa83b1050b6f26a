// The worker client's real constants.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "sign_lib/worker_client/client.hpp"
#include "sign_lib/worker_client/line_reader.hpp"

namespace {

using namespace sign_lib::worker_client;
using ::testing::ElementsAre;

TEST(WorkerClientDefaults, AreTheProductConstants) {
  WorkerClientSettings defaults;
  EXPECT_TRUE(defaults.executable.empty());  // the running executable
  EXPECT_THAT(defaults.arguments, ElementsAre("--pkcs11-worker"));
  EXPECT_EQ(defaults.deadline, std::chrono::seconds(60));
  EXPECT_EQ(kWorkerDeadline, std::chrono::seconds(60));
  // 16 MiB, that is 16,777,216 bytes, is the longest answer line; reads go through an 8192-byte
  // buffer.
  EXPECT_EQ(kMaxLineBytes, 16u * 1024 * 1024);
  EXPECT_EQ(kReaderBufferSize, 8192u);
}

}  // namespace
