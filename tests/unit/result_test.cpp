// The error side of a result is reached only through `fail`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <type_traits>

#include "sign_lib/common/result.hpp"

namespace {

using sign_lib::Result;
using sign_lib::Unit;

// An error text never passes for a value, neither where value and error share a type nor where
// the error converts to the value type.
static_assert(!std::is_convertible_v<std::string, Result<std::string>>);
static_assert(!std::is_convertible_v<const char*, Result<std::string>>);
static_assert(!std::is_convertible_v<std::string, Result<std::filesystem::path>>);
static_assert(!std::is_convertible_v<std::string, Result<Unit>>);
static_assert(!std::is_constructible_v<Result<std::filesystem::path>, std::string>);
// Other values still convert.
static_assert(std::is_convertible_v<int, Result<int>>);
static_assert(std::is_convertible_v<std::filesystem::path, Result<std::filesystem::path>>);
static_assert(std::is_constructible_v<Result<std::string>, std::string>);

TEST(Result, ValueAndErrorSides) {
  const Result<std::string> value(std::string("değer"));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), "değer");

  const auto error = Result<std::string>::fail("hata");
  ASSERT_FALSE(error.ok());
  EXPECT_FALSE(static_cast<bool>(error));
  EXPECT_EQ(error.error(), "hata");
}

}  // namespace
