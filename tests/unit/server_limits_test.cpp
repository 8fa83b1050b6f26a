// The server's own limits and the values a server gets when nothing else is set.
#include <gtest/gtest.h>

#include <chrono>

#include "sign_lib/server/page_stream.hpp"
#include "sign_lib/server/session.hpp"

namespace {

using namespace std::chrono_literals;
using namespace sign_lib::server;

TEST(ServerLimitsTest, RealLimits) {
  EXPECT_EQ(kHandshakeTimeLimit, 10s);
  EXPECT_EQ(kAcceptRetryPause, 100ms);
  EXPECT_EQ(kPageMessageLimit, 1024u * 1024u);
  ServerSettings settings;
  EXPECT_EQ(settings.handshake_time_limit, kHandshakeTimeLimit);
  EXPECT_EQ(settings.accept_retry_pause, kAcceptRetryPause);
}

}  // namespace
