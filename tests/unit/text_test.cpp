// The text codecs shared by the worker and the server: hex, base64 and UTF-8, with the exact
// error texts that reach the answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sign_lib/common/text.hpp"

// Counts the heap allocations of this test program.
namespace {
std::atomic<std::size_t> allocations{0};
}
void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// GCC takes the pair below for a mismatch with the replaced operator new above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

namespace text = sign_lib::text;
using Bytes = std::vector<std::uint8_t>;

TEST(Text, HexDecode) {
  struct Case {
    std::string input;
    std::optional<Bytes> bytes;  // nothing: fails with `error`
    std::string error;
  };
  const Case cases[] = {
      {"", Bytes{}, ""},
      {"00ff", Bytes{0x00, 0xff}, ""},
      {"ABcd", Bytes{0xab, 0xcd}, ""},
      {"abc", std::nullopt, "Odd number of digits"},
      {"0g", std::nullopt, "Invalid character 'g' at position 1"},
      {"zz", std::nullopt, "Invalid character 'z' at position 0"},
      {"\xC3\xBC\xC3\xBC", std::nullopt, "Invalid character '\xC3\xBC' at position 0"},
      {"\n0", std::nullopt, "Invalid character '\\n' at position 0"},
      {"0\x01", std::nullopt, "Invalid character '\\u{1}' at position 1"},
      {"00 1", std::nullopt, "Invalid character ' ' at position 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto decoded = text::hex_decode(c.input);
    ASSERT_EQ(decoded.ok(), c.bytes.has_value());
    if (c.bytes) {
      EXPECT_EQ(decoded.value(), *c.bytes);
    } else {
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
  EXPECT_EQ(text::hex_lower(Bytes{0x00, 0xab, 0xff}), "00abff");
}

TEST(Text, Base64) {
  const std::pair<Bytes, std::string> encoded[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{0xfb, 0xff}, "+/8="},
  };
  for (const auto& [bytes, base64] : encoded) {
    EXPECT_EQ(text::base64_encode(bytes), base64);
    EXPECT_EQ(text::base64_decode_strict(base64), bytes) << base64;
  }
  // Strict: the standard alphabet, the fill required, no whitespace, unused bits zero.
  for (const char* refused : {"Zg", "Zg=", "Z g==", "Zg==\n",
                              "Zh==", "Zm9=", "-_8=", "=Zg=", "Zg==Zg==", "Z===", "Zm9v===="}) {
    EXPECT_EQ(text::base64_decode_strict(refused), std::nullopt) << refused;
  }
}

TEST(Text, Utf8) {
  const std::pair<std::string, bool> validity[] = {
      {"", true},
      {"İmza \xF0\x9F\x98\x80", true},
      {"\xC3", false},              // cut short
      {"\xC0\x80", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
  };
  for (const auto& [bytes, valid] : validity) EXPECT_EQ(text::is_valid_utf8(bytes), valid) << bytes;

  // One U+FFFD per maximal invalid subpart.
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(text::utf8_lossy(std::string("a\xC3")), "a" + replacement);
  EXPECT_EQ(text::utf8_lossy(std::string("\xF0\x9F\x98x")), replacement + "x");
  EXPECT_EQ(text::utf8_lossy(std::string("\xED\xA0\x80")), replacement + replacement + replacement);

  const std::pair<std::string, std::string> trimmed[] = {
      {"\xC2\xA0 x y\t\xE3\x80\x80", "x y"},     {" \n ", ""}, {"", ""},
      {"\xE2\x80\xA8ş\xE2\x80\x89", "ş"},         // U+2028 and U+2009 around a two-byte letter
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},         // U+200B is not white space
      {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},  // a four-byte character stays whole
  };
  for (const auto& [input, expected] : trimmed) EXPECT_EQ(text::trim_unicode(input), expected);

  // Shown texts: controls (C0, DEL, C1) and bidirectional controls dropped, invalid bytes
  // replaced, everything else kept.
  const std::pair<std::string, std::string> shown[] = {
      {"Ay\tşe\r\nYıl\x1B[31mmaz\x7F", "AyşeYıl[31mmaz"},
      {"a\xC2\x85"
       "b\xC2\x9F"
       "c",
       "abc"},  // U+0085, U+009F
      {"\xE2\x80\xAE"
       "evil\xE2\x80\xAC.txt",
       "evil.txt"},                                              // U+202E, U+202C
      {"\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8Fy\xD8\x9C", "xy"},  // U+2066, U+2069, U+200F, U+061C
      {std::string("N\0UL", 4), "NUL"},
      {"\xC3(", replacement + "("},
      {"\xE2\x80\x8B\xCC\x81 \xF0\x9F\x98\x80", "\xE2\x80\x8B\xCC\x81 \xF0\x9F\x98\x80"},
  };
  for (const auto& [input, expected] : shown) EXPECT_EQ(text::shown_text(input), expected);

  // Cut to a byte limit between characters: "ş" is two bytes, the emoji four.
  const std::tuple<std::string, std::size_t, std::string, std::string> cuts[] = {
      {"aşb", 2, "a", "b"},
      {"aşb", 3, "aş", "şb"},
      {"\xF0\x9F\x98\x80", 3, "", ""},
      {"ab", 5, "ab", "ab"},
  };
  for (const auto& [input, limit, start, end] : cuts) {
    EXPECT_EQ(text::utf8_prefix(input, limit), start) << input << " " << limit;
    EXPECT_EQ(text::utf8_suffix(input, limit), end) << input << " " << limit;
  }

  EXPECT_EQ(text::debug_char('\''), "'\\''");
  EXPECT_EQ(text::debug_char('\t'), "'\\t'");
  EXPECT_EQ(text::debug_char(0x7F), "'\\u{7f}'");
  EXPECT_EQ(text::debug_char(U'ş'), "'ş'");
}

// The blank-line test of every request line: a long line costs no copy of itself.
TEST(Text, TrimmingALongTextAllocatesNothing) {
  const std::string line = " " + std::string(8 << 20, 'a') + "\xE3\x80\x80\r";
  const std::size_t before = allocations.load();
  const std::string_view trimmed = text::trim_unicode(line);
  EXPECT_EQ(allocations.load(), before);
  EXPECT_EQ(trimmed.size(), std::size_t{8 << 20});
}

}  // namespace
