// Version texts and their order, build metadata included.
#include <gtest/gtest.h>

#include <compare>
#include <string>

#include "app/update/semver.hpp"

namespace {

using app::update::parse_semver;
using app::update::SemVer;

// Each text must parse to exactly these fields: major, minor, patch, the pre-release identifiers
// and the build identifiers.
TEST(SemVer, Accepted) {
  struct Case {
    const char* text;
    SemVer expected;
  };
  const Case cases[] = {
      {"0.6.4", {0, 6, 4, {}, {}}},
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"10.20.30", {10, 20, 30, {}, {}}},
      {"18446744073709551615.0.18446744073709551615",
       {18446744073709551615u, 0, 18446744073709551615u, {}, {}}},
      {"0.6.5-beta", {0, 6, 5, {"beta"}, {}}},
      {"1.0.0-rc.1", {1, 0, 0, {"rc", "1"}, {}}},
      {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
      {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
      {"1.0.0-0a.01a", {1, 0, 0, {"0a", "01a"}, {}}},
      {"0.6.4+2", {0, 6, 4, {}, {"2"}}},
      {"1.0.0+001.sha-5114f85", {1, 0, 0, {}, {"001", "sha-5114f85"}}},
      {"1.0.0-alpha+build.1", {1, 0, 0, {"alpha"}, {"build", "1"}}},
      {"1.0.0-99999999999999999999999", {1, 0, 0, {"99999999999999999999999"}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_semver(c.text);
    // On failure, the parser's own message is printed next to the failed case.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.value(), c.expected);
  }
}

// Each message names the part where parsing stopped: "while parsing" inside a number that is not
// finished, "after" once a part is complete, so the same character gets different words depending
// on where it appears.
TEST(SemVer, Refused) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "empty string, expected a semantic version"},
      {"v0.6.4", "unexpected character 'v' while parsing major version number"},
      {"V1.0.0", "unexpected character 'V' while parsing major version number"},
      {" 0.6.4", "unexpected character ' ' while parsing major version number"},
      {"0.6.4 ", "unexpected character ' ' after patch version number"},
      {"0.6.4\n", "unexpected character '\\n' after patch version number"},
      {"0.6", "unexpected end of input after minor version number"},
      {"0.6.", "unexpected end of input while parsing patch version number"},
      {"0", "unexpected end of input after major version number"},
      {"0..4", "unexpected character '.' while parsing minor version number"},
      {"0.6.4.1", "unexpected character '.' after patch version number"},
      {"01.6.4", "invalid leading zero in major version number"},
      {"0.06.4", "invalid leading zero in minor version number"},
      {"0.6.04", "invalid leading zero in patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
      {"0.0.18446744073709551616", "value of patch version number exceeds 18446744073709551615"},
      {"1.0.0-", "empty identifier segment in pre-release version"},
      {"1.0.0-a..b", "empty identifier segment in pre-release version"},
      {"1.0.0-a.", "empty identifier segment in pre-release version"},
      {"1.0.0-+b", "empty identifier segment in pre-release version"},
      {"1.0.0+", "empty identifier segment in build metadata"},
      {"1.0.0+a..b", "empty identifier segment in build metadata"},
      {"1.0.0-01", "invalid leading zero in pre-release version"},
      {"1.0.0-rc.00", "invalid leading zero in pre-release version"},
      {"1.0.0-ş", "unexpected character 'ş' in pre-release version"},
      {"1.0.0-a_b", "unexpected character '_' after pre-release version"},
      {"1.0.0+a+b", "unexpected character '+' after build metadata"},
      {"1.0.0+a b", "unexpected character ' ' after build metadata"},
      {"1.0.0 -a", "unexpected character ' ' after patch version number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_semver(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// Pairs compare by major, minor and patch, then pre-release, and build metadata is compared last.
TEST(SemVer, Order) {
  struct Case {
    const char* left;
    const char* right;
    std::strong_ordering expected;
  };
  const auto less = std::strong_ordering::less;
  const auto equal = std::strong_ordering::equal;
  const auto greater = std::strong_ordering::greater;
  const Case cases[] = {
      {"0.6.5-beta", "0.6.4", greater},
      {"0.6.4-rc.1", "0.6.4", less},
      {"0.6.4+2", "0.6.4", greater},
      {"0.6.4", "0.6.4", equal},
      {"0.7.0", "0.6.4", greater},
      {"1.0.0", "0.99.99", greater},
      {"0.6.10", "0.6.9", greater},
      {"18446744073709551615.0.0", "18446744073709551614.99.99", greater},
      // Pre-release: numeric by value, numeric below alphanumeric, ASCII order, longer higher.
      {"1.0.0-alpha", "1.0.0-alpha.1", less},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", less},
      {"1.0.0-alpha.beta", "1.0.0-beta", less},
      {"1.0.0-beta.2", "1.0.0-beta.11", less},
      {"1.0.0-beta.11", "1.0.0-rc.1", less},
      {"1.0.0-rc.1", "1.0.0", less},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", less},
      {"1.0.0-Z", "1.0.0-a", less},
      {"1.0.0-a-", "1.0.0-a", greater},
      // Build metadata decides only when all else is equal.
      {"1.0.0-rc.1+99", "1.0.0-rc.2", less},
      {"1.0.0+1", "1.0.0", greater},
      {"1.0.0+2", "1.0.0+10", less},
      {"1.0.0+01", "1.0.0+1", greater},
      {"1.0.0+001", "1.0.0+01", greater},
      {"1.0.0+0", "1.0.0+00", less},
      {"1.0.0+2", "1.0.0+a", less},
      {"1.0.0+b", "1.0.0+a", greater},
      {"1.0.0+a", "1.0.0+a.0", less},
      {"1.0.0+a.b", "1.0.0+a.b", equal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
    auto left = parse_semver(c.left);
    auto right = parse_semver(c.right);
    ASSERT_TRUE(left.ok() && right.ok());
    // The reversed comparison must give the mirrored result: `c.expected <=> 0` yields
    // `c.expected` itself, and `0 <=>` of that flips it, so less becomes greater and equal stays
    // equal.
    EXPECT_TRUE((left.value() <=> right.value()) == c.expected);
    EXPECT_TRUE((right.value() <=> left.value()) == (0 <=> (c.expected <=> 0)));
  }
}

}  // namespace
