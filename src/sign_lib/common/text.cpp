/*
 * Converts between bytes, UTF-8, code points, hex and base64 for display and parsing. A single
 * decoder, utf8_sequence, serves validation, lossy repair, decoding, trimming and hex error
 * reports, so all of them accept the same sequences: no overlong forms, no surrogates, nothing
 * above U+10FFFF. shown_text repairs, decodes and filters a text, and the prefix and suffix cuts
 * fall only on character boundaries. The hex and base64 decoders reject malformed input rather
 * than guess.
 */
#include "sign_lib/common/text.hpp"

#include <fmt/format.h>

#include <array>

namespace sign_lib::text {
namespace {

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence starting at `i`, or 0 with `invalid` set to the length of
// the maximal invalid subpart to replace.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& invalid,
                          char32_t& code_point) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  // Grows with each accepted continuation byte, so a failure skips them as one subpart: E2 82
  // followed by 'A' gives invalid = 2, one U+FFFD, and then 'A' is read.
  invalid = 1;
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  std::size_t length;
  unsigned char lo = 0x80, hi = 0xBF;
  // The narrowed second-byte ranges reject overlong forms (E0 needs A0 or more, F0 needs 90 or
  // more), surrogates (ED up to 9F) and values above U+10FFFF (F4 up to 8F). C0, C1 and F5 or
  // higher never start a sequence.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Keeps the lead byte's payload bits: the mask is 0x1F for two bytes, 0x0F for three and 0x07
  // for four. For C3 A9 this gives 3, then (3 << 6) | 0x29 = U+00E9.
  char32_t value = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    // A sequence cut off by the end of the text is invalid, and the bytes present count toward
    // invalid.
    if (i + k >= s.size()) return 0;
    unsigned char b = byte(i + k);
    unsigned char low = k == 1 ? lo : 0x80;
    unsigned char high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) return 0;
    invalid = k + 1;
    value = (value << 6) | (b & 0x3F);
  }
  code_point = value;
  return length;
}

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t invalid;
    char32_t cp;
    std::size_t n = utf8_sequence(bytes, i, invalid, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t invalid;
    char32_t cp;
    std::size_t n = utf8_sequence(bytes, i, invalid, cp);
    if (n == 0) {
      // Skips the whole maximal invalid subpart, which is at least one byte, so the loop always
      // advances.
      out += "\xEF\xBF\xBD";
      i += invalid;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t invalid;
    char32_t cp;
    std::size_t n = utf8_sequence(bytes, i, invalid, cp);
    if (n == 0) return std::nullopt;
    out += cp;
    i += n;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

bool hidden_from_view(char32_t c) {
  // C0 controls, DEL and C1 controls, then the Arabic letter mark, LRM and RLM, the embeddings and
  // overrides, and the isolates.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string shown_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // The lossy pass leaves only valid UTF-8, so the decode here does not fail.
  for (char32_t c : decode_utf8(utf8_lossy(bytes)).value_or(std::u32string{})) {
    if (!hidden_from_view(c)) append_utf8(out, c);
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped, and backing off while it is a continuation byte puts the
  // cut before a lead byte. For "aé" (61 C3 A9) with limit 2, the loop backs off A9 and keeps "a".
  std::size_t end = limit;
  while (end > 0 && continuation_byte(text[end])) --end;
  return text.substr(0, end);
}

std::string_view utf8_suffix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Moves forward to the next lead byte: for "éa" (C3 A9 61) with limit 2, it starts at A9, moves
  // to 61 and keeps "a".
  std::size_t start = text.size() - limit;
  while (start < text.size() && continuation_byte(text[start])) ++start;
  return text.substr(start);
}

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Walks in from both ends only, so a long text costs no copy and no decoding of its middle.
std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t invalid;
    char32_t cp;
    std::size_t n = utf8_sequence(text, begin, invalid, cp);
    if (n == 0 || !is_unicode_whitespace(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The last sequence starts at the first byte that is not a continuation byte.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && continuation_byte(text[start])) --start;
    std::size_t invalid;
    char32_t cp;
    // start is at most three bytes back. The sequence there must be valid and end exactly at end;
    // otherwise the walk stops and the remaining bytes are kept.
    if (utf8_sequence(text, start, invalid, cp) != end - start || !is_unicode_whitespace(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string debug_char(char32_t c) {
  switch (c) {
    case '\0':
      return "'\\0'";
    case '\t':
      return "'\\t'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
    return fmt::format("'\\u{{{:x}}}'", static_cast<unsigned>(c));
  std::string out = "'";
  append_utf8(out, c);
  out += '\'';
  return out;
}

Result<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return Result<Bytes>::fail("Odd number of digits");
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int value[2];
    for (std::size_t k = 0; k < 2; ++k) {
      value[k] = hex_value(text[i + k]);
      if (value[k] < 0) {
        // A bad byte that starts valid UTF-8 is reported as its whole character, and otherwise as
        // the raw byte. For "0é0", decoding fails at byte position 1 with 'é'.
        std::size_t at = i + k;
        std::size_t invalid;
        char32_t cp = static_cast<unsigned char>(text[at]);
        if (utf8_sequence(text, at, invalid, cp) == 0) cp = static_cast<unsigned char>(text[at]);
        return Result<Bytes>::fail(
            fmt::format("Invalid character {} at position {}", debug_char(cp), at));
      }
    }
    out.push_back(static_cast<std::uint8_t>(value[0] << 4 | value[1]));
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, which are read as four 6-bit indices into the alphabet.
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  // A one-byte tail gives two characters and "=="; a two-byte tail gives three and "=". For
  // example, "Ma" (4D 61) gives 0x4D6100, indices 19, 22 and 4, so the output is "TWE=".
  if (bytes.size() - i == 1) {
    std::uint32_t v = bytes[i] << 16;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<Bytes> base64_decode_strict(std::string_view text) {
  // Empty input passes and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  static const auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
      t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int>(i);
    }
    return t;
  }();
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    std::size_t padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // '=' is accepted only in the last block and only in its third or fourth place, so "A==="
        // and fill inside an earlier block are rejected.
        if (!last || k < 2) return std::nullopt;
        ++padding;
        v[k] = 0;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after fill
      v[k] = table[static_cast<unsigned char>(c)];
      if (v[k] < 0) return std::nullopt;
    }
    // Fill places count as zero, and padding decides how many high bytes are kept. "TWE=" leaves a
    // zero low byte and passes; "TWF=" leaves 0x40 there and is rejected below.
    std::uint32_t block = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    out.push_back(static_cast<std::uint8_t>(block >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(block >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(block));
    // Canonical form: bits beyond the data must be zero.
    if (padding == 2 && (block & 0xFFFF) != 0) return std::nullopt;
    if (padding == 1 && (block & 0xFF) != 0) return std::nullopt;
  }
  return out;
}

}  // namespace sign_lib::text
