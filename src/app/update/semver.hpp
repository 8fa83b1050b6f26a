#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sign_lib/common/result.hpp"

// Semantic Versioning 2.0.0 texts, strictly: MAJOR.MINOR.PATCH without leading zeros, then
// optionally "-" and a pre-release, then optionally "+" and build metadata. No prefix letter,
// no surrounding blanks.
namespace app::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers as written
  std::vector<std::string> build;        // identifiers as written

  bool operator==(const SemVer&) const = default;
};

// The error text names the part that failed and why, on one line.
sign_lib::Result<SemVer> parse_semver(std::string_view text);

// Precedence of SemVer 2.0.0, then build metadata when all else is equal: none below some;
// numeric identifiers by value (at equal value the one with more leading zeros ranks higher),
// numeric below alphanumeric, alphanumeric in ASCII order, more identifiers higher.
std::strong_ordering operator<=>(const SemVer& left, const SemVer& right);

}  // namespace app::update
