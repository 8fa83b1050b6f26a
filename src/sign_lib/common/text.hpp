#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sign_lib/common/result.hpp"

// Text, hex and base64 helpers shared by the worker and the server.
namespace sign_lib::text {

using Bytes = std::vector<std::uint8_t>;

bool is_valid_utf8(std::string_view bytes);
// UTF-8 with every invalid sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);
inline std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Decodes valid UTF-8 into code points (nothing for invalid input).
std::optional<std::u32string> decode_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view code_points);
void append_utf8(std::string& out, char32_t code_point);

// Characters a shown text leaves out: Unicode Cc, and the Bidi_Control characters that could make
// the text read otherwise.
bool hidden_from_view(char32_t c);
// Valid UTF-8 (invalid sequences replaced) without the characters hidden from view.
std::string shown_text(std::string_view bytes);

// The mark of a text cut short.
inline constexpr std::string_view kEllipsis = "\u2026";
// The longest start (end) of `text` of at most `limit` bytes that is cut between two UTF-8
// characters.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);
std::string_view utf8_suffix(std::string_view text, std::size_t limit);

// Unicode White_Space at both ends removed (input must be valid UTF-8).
std::string_view trim_unicode(std::string_view text);
bool is_unicode_whitespace(char32_t c);

std::string hex_lower(std::span<const std::uint8_t> bytes);
// Hex with upper- or lower-case digits, two per byte. Errors: "Odd number of digits",
// "Invalid character 'x' at position N" (position of the character in the text).
Result<Bytes> hex_decode(std::string_view text);

// Standard alphabet with "=" fill, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: standard alphabet, "=" fill required (length a multiple of four), no whitespace,
// trailing bits zero.
std::optional<Bytes> base64_decode_strict(std::string_view text);

// Diagnostic quoting of a character as a character literal: 'x', '\n', '\''.
std::string debug_char(char32_t c);

}  // namespace sign_lib::text
