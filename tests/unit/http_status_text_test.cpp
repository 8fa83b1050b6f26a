// The status shown in the update check's connection line.
#include <gtest/gtest.h>

#include "app/update/reason_phrase.hpp"

namespace {

// Each case pairs a status with its expected text: the number, a space, then the standard phrase,
// or a fixed placeholder for codes without one, such as 306, 599 and 0.
TEST(HttpStatusText, StandardPhrasesElseUnknown) {
  struct Case {
    long status;
    const char* text;
  };
  const Case cases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {203, "203 Non-Authoritative Information"},
      {308, "308 Permanent Redirect"},
      {429, "429 Too Many Requests"},
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::update::status_text(c.status), c.text);
}

}  // namespace
