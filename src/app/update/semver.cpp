// Written by hand: the ordering also ranks build metadata, which SemVer 2.0.0 and the libraries
// that follow it ignore.

#include "app/update/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <span>

#include "sign_lib/common/text.hpp"

namespace app::update {
namespace {

using sign_lib::Result;

// Names of the parts, used in the error texts.
constexpr std::string_view kMajor = "major version number";
constexpr std::string_view kMinor = "minor version number";
constexpr std::string_view kPatch = "patch version number";
constexpr std::string_view kPreRelease = "pre-release version";
constexpr std::string_view kBuild = "build metadata";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// ASCII letters, digits and the hyphen only.
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool is_numeric(std::string_view identifier) {
  return std::all_of(identifier.begin(), identifier.end(), is_digit);
}

// The character that starts at `at`, for an error text.
std::string character_at(std::string_view text, std::size_t at) {
  // The length comes from the UTF-8 lead byte. substr clamps at the end of the text, so a
  // truncated or malformed sequence fails to decode and is shown as U+FFFD.
  auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  auto decoded = sign_lib::text::decode_utf8(text.substr(at, length));
  char32_t c = decoded && decoded->size() == 1 ? (*decoded)[0] : U'\uFFFD';
  return sign_lib::text::debug_char(c);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The grammar is MAJOR.MINOR.PATCH, then optionally "-" with pre-release identifiers, then
  // optionally "+" with build identifiers.
  Result<SemVer> parse() {
    if (text_.empty()) return fail("empty string, expected a semantic version");
    SemVer version;
    if (!number(kMajor, version.major) || !dot_after(kMajor) || !number(kMinor, version.minor) ||
        !dot_after(kMinor) || !number(kPatch, version.patch)) {
      return fail(error_);
    }
    // A plain "1.2.3" returns here.
    if (at_end()) return version;
    if (text_[at_] == '-') {
      ++at_;
      if (!identifiers(kPreRelease, version.pre_release)) return fail(error_);
    }
    if (!at_end() && text_[at_] == '+') {
      ++at_;
      if (!identifiers(kBuild, version.build)) return fail(error_);
    }
    // The error names the last part that was read. "1.2.3x" reports after the patch version
    // number, "1.2.3-a!" after the pre-release version, and "1.0.0+a+b" reports the second '+'
    // after the build metadata.
    if (!at_end()) {
      std::string_view after = version.build.empty() && version.pre_release.empty() ? kPatch
                               : version.build.empty()                              ? kPreRelease
                                                                                    : kBuild;
      return fail(fmt::format("unexpected character {} after {}", character_at(text_, at_), after));
    }
    return version;
  }

 private:
  static Result<SemVer> fail(std::string text) { return Result<SemVer>::fail(std::move(text)); }
  bool at_end() const { return at_ == text_.size(); }
  bool problem(std::string text) {
    error_ = std::move(text);
    return false;
  }

  bool number(std::string_view part, std::uint64_t& out) {
    if (at_end()) return problem(fmt::format("unexpected end of input while parsing {}", part));
    if (!is_digit(text_[at_])) {
      return problem(
          fmt::format("unexpected character {} while parsing {}", character_at(text_, at_), part));
    }
    const std::size_t start = at_;
    std::uint64_t value = 0;
    for (; !at_end() && is_digit(text_[at_]); ++at_) {
      auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
      // This tests value * 10 + digit > max without overflowing. For example,
      // "18446744073709551616" fails on its last digit.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return problem(
            fmt::format("value of {} exceeds {}", part, std::numeric_limits<std::uint64_t>::max()));
      }
      value = value * 10 + digit;
    }
    // Checked after all the digits are read: "0" passes and "01" fails.
    if (text_[start] == '0' && at_ - start > 1) {
      return problem(fmt::format("invalid leading zero in {}", part));
    }
    out = value;
    return true;
  }

  bool dot_after(std::string_view part) {
    if (at_end()) return problem(fmt::format("unexpected end of input after {}", part));
    if (text_[at_] != '.') {
      return problem(
          fmt::format("unexpected character {} after {}", character_at(text_, at_), part));
    }
    ++at_;
    return true;
  }

  // Dot-separated identifiers up to "+" (in a pre-release) or the end.
  bool identifiers(std::string_view part, std::vector<std::string>& out) {
    while (true) {
      const std::size_t start = at_;
      while (!at_end() && is_identifier_char(text_[at_])) ++at_;
      std::string_view identifier = text_.substr(start, at_ - start);
      if (identifier.empty()) {
        // An empty segment before '.', '+' or the end is reported as empty; for example,
        // "1.0.0-a..b" and "1.0.0-+b" both give "empty identifier segment". Any other character is
        // reported as unexpected.
        if (!at_end() && text_[at_] != '.' && text_[at_] != '+') {
          return problem(
              fmt::format("unexpected character {} in {}", character_at(text_, at_), part));
        }
        return problem(fmt::format("empty identifier segment in {}", part));
      }
      // Leading zeros are refused only in numeric pre-release identifiers; a build identifier such
      // as "01" is accepted.
      if (part == kPreRelease && identifier.size() > 1 && identifier[0] == '0' &&
          is_numeric(identifier)) {
        return problem(fmt::format("invalid leading zero in {}", part));
      }
      out.emplace_back(identifier);
      if (at_end() || text_[at_] != '.') return true;
      ++at_;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
};

// Digit strings without leading zeros compare by length, then digit by digit.
std::strong_ordering compare_digits(std::string_view left, std::string_view right) {
  // "10" is greater than "9" because it is longer; equal lengths fall back to a byte comparison.
  if (auto by_length = left.size() <=> right.size(); by_length != 0) return by_length;
  return left.compare(right) <=> 0;
}

std::string_view without_leading_zeros(std::string_view digits) {
  std::size_t first = digits.find_first_not_of('0');
  // An all-zero string becomes empty, so "000" and "0" have equal value.
  return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

std::strong_ordering compare_identifier(std::string_view left, std::string_view right,
                                        bool leading_zeros_allowed) {
  const bool left_numeric = is_numeric(left);
  const bool right_numeric = is_numeric(right);
  if (left_numeric && right_numeric) {
    if (!leading_zeros_allowed) return compare_digits(left, right);
    // Build identifiers may carry leading zeros. Equal values are then ranked by length, so "01"
    // ranks above "1".
    auto by_value = compare_digits(without_leading_zeros(left), without_leading_zeros(right));
    if (by_value != 0) return by_value;
    return left.size() <=> right.size();
  }
  // A numeric identifier ranks below an alphanumeric one.
  if (left_numeric != right_numeric)
    return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  // Byte order, so "Z" sorts before "a".
  return left.compare(right) <=> 0;
}

std::strong_ordering compare_identifiers(std::span<const std::string> left,
                                         std::span<const std::string> right,
                                         bool leading_zeros_allowed) {
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    auto order = compare_identifier(left[i], right[i], leading_zeros_allowed);
    if (order != 0) return order;
  }
  // When the shared identifiers are equal, the longer list ranks higher: "alpha" is less than
  // "alpha.1".
  return left.size() <=> right.size();
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) { return Parser(text).parse(); }

std::strong_ordering operator<=>(const SemVer& left, const SemVer& right) {
  if (auto order = left.major <=> right.major; order != 0) return order;
  if (auto order = left.minor <=> right.minor; order != 0) return order;
  if (auto order = left.patch <=> right.patch; order != 0) return order;
  // A version without a pre-release ranks above one with it.
  if (left.pre_release.empty() != right.pre_release.empty()) {
    return left.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // Parsed numeric pre-release identifiers have no leading zeros, so comparing them by length then
  // digits gives their numeric order.
  if (auto order = compare_identifiers(left.pre_release, right.pre_release, false); order != 0) {
    return order;
  }
  // Build metadata ranks too: none below some.
  if (left.build.empty() != right.build.empty()) {
    // For example, 1.0.0 is less than 1.0.0+build.1, and "1.0.0+01" differs from "1.0.0+1", so the
    // two compare as unequal.
    return left.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_identifiers(left.build, right.build, true);
}

}  // namespace app::update
