// The diagnostic quoting of texts in log fields.
#include <gtest/gtest.h>

#include "sign_lib/log/log.hpp"

namespace {

TEST(Log, DebugQuoteEscapes) { EXPECT_EQ(sign_lib::log::debug_quote("a\"b\n"), "\"a\\\"b\\n\""); }

}  // namespace
