/*
 * debug_quote quotes a text, escaping its quote and newline characters.
 */
#include <gtest/gtest.h>

#include "log/log.hpp"

TEST(Log, DebugQuoteEscapes) {
  EXPECT_EQ(sign_lib::log::debug_quote("a\"b\n"), "\"a\\\"b\\n\"");
}
