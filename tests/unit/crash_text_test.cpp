// The UTC time text of crash blocks and start lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "app/base/crash_log.hpp"
#include "app/base/crash_text.hpp"

namespace {

TEST(CrashLog, UtcTimestampText) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  for (const Case& c : {
           Case{0, "1970-01-01 00:00:00 UTC"},
           Case{-1, "1970-01-01 00:00:00 UTC"},              // before 1970 counts as 0
           Case{-3'000'000'000, "1970-01-01 00:00:00 UTC"},  // long before
           Case{951'868'799, "2000-02-29 23:59:59 UTC"},     // leap day of a 400-year year
           Case{951'868'800, "2000-03-01 00:00:00 UTC"},
           Case{4'107'542'399, "2100-02-28 23:59:59 UTC"},  // 2100 is no leap year
           Case{4'107'542'400, "2100-03-01 00:00:00 UTC"},
           Case{1'704'067'199, "2023-12-31 23:59:59 UTC"},
           Case{1'709'251'205, "2024-03-01 00:00:05 UTC"},
           Case{7'258'118'400, "2200-01-01 00:00:00 UTC"},
       }) {
    EXPECT_EQ(app::base::utc_timestamp_string(system_clock::time_point(seconds(c.seconds))), c.text)
        << c.seconds;
  }
  // Past what a time_point holds: the text itself goes on.
  EXPECT_EQ(app::base::crash_text::build_string([](app::base::crash_text::TextWriter& out) {
              app::base::crash_text::put_utc_text(out, 253'402'300'799);
            }),
            "9999-12-31 23:59:59 UTC");
  // Fractions do not round up; a time just before 1970 is still 1970.
  EXPECT_EQ(
      app::base::utc_timestamp_string(system_clock::time_point(std::chrono::milliseconds(1999))),
      "1970-01-01 00:00:01 UTC");
  EXPECT_EQ(
      app::base::utc_timestamp_string(system_clock::time_point(std::chrono::milliseconds(-1))),
      "1970-01-01 00:00:00 UTC");
}

}  // namespace
