// The immediate end's own limit.
#include <gtest/gtest.h>

#include <chrono>

#include "app/base/end_now.hpp"

namespace {

using namespace std::chrono_literals;

TEST(EndNow, RealLogDrainLimit) { EXPECT_EQ(app::base::kEndLogDrainLimit, 2s); }

}  // namespace
