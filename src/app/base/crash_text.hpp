#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Text of crash blocks, start lines and the crash event. Everything here is async-signal-safe
// (no allocation, no locks, no locale): a fatal-signal handler builds the same bytes as the
// ordinary path. Hand-written for that reason.
namespace app::base::crash_text {

// Appends into a fixed buffer; text that does not fit is cut but still counted in `length`,
// so a first pass with no buffer measures what a second pass needs.
class TextWriter {
 public:
  TextWriter(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}
  void put(std::string_view text);
  void put_char(char c);
  // Decimal, zero-padded to at least `width` digits.
  void put_unsigned(std::uint64_t value, int width = 0);
  void put_repeated(char c, std::size_t count);
  std::size_t length() const { return length_; }
  std::string_view text() const { return {data_, length_ < capacity_ ? length_ : capacity_}; }

 private:
  char* data_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

// Builds a std::string with a measuring pass and a writing pass (not signal-safe).
template <class Fill>
std::string build_string(const Fill& fill) {
  TextWriter measure(nullptr, 0);
  fill(measure);
  std::string out(measure.length(), '\0');
  TextWriter writer(out.data(), out.size());
  fill(writer);
  return out;
}

// "YYYY-MM-DD<separator>HH:MM:SS" of whole seconds since 1970 (negative counts as 0), in the
// proleptic Gregorian calendar.
void put_date_time(TextWriter& out, std::int64_t seconds_since_epoch, char separator);
// "YYYY-MM-DD HH:MM:SS UTC".
void put_utc_text(TextWriter& out, std::int64_t seconds_since_epoch);

inline constexpr std::string_view kUnknownPayload = "<metne çevrilemeyen panic payload>";
inline constexpr std::string_view kUnknownExecutable = "<bilinmiyor>";
inline constexpr std::string_view kUnnamedThread = "<isimsiz>";
inline constexpr std::string_view kEventMessage = "PANIC yakalandı (uncaught): süreç sonlanıyor.";
inline constexpr std::string_view kEventTarget = "inkwarden_ui";

struct CrashFields {
  std::string_view time;        // UTC time text
  std::string_view executable;  // path, or kUnknownExecutable
  std::string_view thread;      // name, or kUnnamedThread
  std::string_view location;    // "file:line:column"
  std::string_view payload;
};

// The block from its leading line feed up to and including "BACKTRACE :\n".
void put_block_head(TextWriter& out, const CrashFields& fields);
// Closes the block after the backtrace text and its line feed: 64 "=" and a line feed.
void put_block_tail(TextWriter& out);

// One backtrace line's prefix: the frame number right-aligned in four columns, ": ".
void put_frame_prefix(TextWriter& out, std::size_t index);

// The ERROR event line in the log's layout, up to and including "backtrace="; the backtrace
// text and a line feed complete it.
struct EventHead {
  std::int64_t seconds;
  std::uint32_t microseconds;
  std::string_view thread_label;  // the log's thread column: the name or "-"
  unsigned long thread_id;
  std::string_view source_file;
  unsigned source_line;
};
void put_event_head(TextWriter& out, const EventHead& head, const CrashFields& fields);

}  // namespace app::base::crash_text
