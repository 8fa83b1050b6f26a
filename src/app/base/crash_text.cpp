/*
 * Implements the text builders shared by the ordinary and signal paths. TextWriter copies into a
 * caller buffer and keeps counting past its end. The number and date helpers write digits without
 * locale or allocation. The put_* functions lay out the crash block, frame prefix and ERROR event
 * line, so both paths emit the same bytes.
 */
#include "app/base/crash_text.hpp"

#include <cstring>

#include "app/base/identity.hpp"
#include "sign_lib/platform/platform.hpp"

namespace app::base::crash_text {

void TextWriter::put(std::string_view text) {
  // Copies what fits and clips the rest. length_ still grows by the full size, so a measuring pass
  // with capacity 0 copies nothing and reports the size needed.
  if (length_ < capacity_) {
    std::size_t room = capacity_ - length_;
    std::memcpy(data_ + length_, text.data(), text.size() < room ? text.size() : room);
  }
  length_ += text.size();
}

void TextWriter::put_char(char c) { put(std::string_view(&c, 1)); }

void TextWriter::put_unsigned(std::uint64_t value, int width) {
  // 24 slots cover the at most 20 digits of a uint64; digits fill from the end, so 42 with width 4
  // gives "0042".
  char digits[24];
  int count = 0;
  do {
    digits[sizeof digits - 1 - count] = static_cast<char>('0' + value % 10);
    value /= 10;
    ++count;
  } while (value != 0);
  // Pads only; a number wider than `width` is written in full.
  for (int i = count; i < width; ++i) put_char('0');
  put(std::string_view(digits + sizeof digits - count, static_cast<std::size_t>(count)));
}

void TextWriter::put_repeated(char c, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) put_char(c);
}

void put_date_time(TextWriter& out, std::int64_t seconds_since_epoch, char separator) {
  std::uint64_t seconds =
      seconds_since_epoch < 0 ? 0 : static_cast<std::uint64_t>(seconds_since_epoch);
  std::uint64_t days = seconds / 86400;
  std::uint64_t rest = seconds % 86400;
  // Days to civil date, with 400-year eras of 146,097 days counted from 0000-03-01.
  std::uint64_t z = days + 719468;
  std::uint64_t era = z / 146097;
  std::uint64_t day_of_era = z - era * 146097;
  std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  std::uint64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  std::uint64_t month_index = (5 * day_of_year + 2) / 153;  // 0 = March
  std::uint64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  std::uint64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  // January and February count toward the next year, because each computed year starts in March.
  std::uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  out.put_unsigned(year, 4);
  out.put_char('-');
  out.put_unsigned(month, 2);
  out.put_char('-');
  out.put_unsigned(day, 2);
  out.put_char(separator);
  // For example, rest 3725 gives 01:02:05.
  out.put_unsigned(rest / 3600, 2);
  out.put_char(':');
  out.put_unsigned(rest % 3600 / 60, 2);
  out.put_char(':');
  out.put_unsigned(rest % 60, 2);
}

void put_utc_text(TextWriter& out, std::int64_t seconds_since_epoch) {
  put_date_time(out, seconds_since_epoch, ' ');
  out.put(" UTC");
}

void put_block_head(TextWriter& out, const CrashFields& fields) {
  out.put_char('\n');
  out.put_repeated('=', 64);
  out.put("\nZAMAN     : ");
  out.put(fields.time);
  out.put("\nSÜRÜM     : ");
  out.put(kVersion);
  out.put(" (");
  out.put(kCrashBlockId);
  out.put(")\nPLATFORM  : ");
  out.put(sign_lib::platform::kOsName);
  out.put_char(' ');
  out.put(sign_lib::platform::kArchName);
  out.put("\nÇALIŞTIRAN: ");
  out.put(fields.executable);
  out.put("\nTHREAD    : ");
  out.put(fields.thread);
  out.put("\nKONUM     : ");
  out.put(fields.location);
  out.put("\nPANIC     : ");
  out.put(fields.payload);
  out.put("\nBACKTRACE :\n");
}

void put_block_tail(TextWriter& out) {
  out.put_repeated('=', 64);
  out.put_char('\n');
}

// Index 7 gives "   7: "; an index of 4 or more digits, such as 12345, gives "12345: " with no
// padding.
void put_frame_prefix(TextWriter& out, std::size_t index) {
  std::size_t digits = 1;
  for (std::size_t rest = index / 10; rest != 0; rest /= 10) ++digits;
  if (digits < 4) out.put_repeated(' ', 4 - digits);
  out.put_unsigned(index);
  out.put(": ");
}

void put_event_head(TextWriter& out, const EventHead& head, const CrashFields& fields) {
  put_date_time(out, head.seconds, 'T');
  out.put_char('.');
  // Microseconds are zero-padded to six digits, so 5 µs prints as ".000005Z".
  out.put_unsigned(head.microseconds, 6);
  out.put("Z ERROR ");
  out.put(head.thread_label);
  out.put(" ThreadId(");
  out.put_unsigned(head.thread_id);
  out.put(") ");
  out.put(kEventTarget);
  out.put(": ");
  out.put(head.source_file);
  out.put_char(':');
  out.put_unsigned(head.source_line);
  out.put_char(' ');
  out.put(kEventMessage);
  out.put(" thread=");
  out.put(fields.thread);
  out.put(" location=");
  out.put(fields.location);
  out.put(" payload=");
  out.put(fields.payload);
  out.put(" backtrace=");
}

}  // namespace app::base::crash_text
