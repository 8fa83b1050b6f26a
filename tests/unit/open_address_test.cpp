// Opening an address with the desktop's handler: only http(s), never through a shell, the
// address as one argument.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/update/open_address.hpp"
#include "support/recording_handler.hpp"

namespace {

using app::update::open_address;
using testing::StartsWith;

// Fixture owning a recording handler on PATH; recorded() gives the argument count, then each
// argument on its own line, or nothing when the handler never ran.
class HandlerOnPath : public testing::Test {
 protected:
  std::string recorded() const { return on_path_.recorded(); }

  test_support::HandlerOnPath on_path_;
};

TEST_F(HandlerOnPath, WebAddressesGoToTheHandlerAsOneArgument) {
  // Shell characters and quotes must arrive unchanged as a single argument, and the scheme check
  // ignores letter case.
  const char* addresses[] = {
      "https://indir.example.test/inkwarden/setup.pkg",
      "http://example.test",
      "HTTPS://Example.test/a?b=1&c=$(id);d`x`|e",
      "https://example.test/'quoted'\"twice\"",
  };
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    auto opened = open_address(address);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(recorded(), "1\n" + std::string(address) + "\n");
  }
}

TEST_F(HandlerOnPath, OtherAddressesAreRefused) {
  // Only an http or https address without spaces, control characters or NUL is accepted; the
  // explicit length of 22 keeps the NUL as the last byte.
  const std::string addresses[] = {
      "",
      "example.test",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "ftp://example.test/x",
      "smb://host/share",
      "-h",
      "--help https://example.test",
      "https://exa mple.test",
      "https://example.test/\nsecond",
      std::string("https://example.test/\0x", 22),
  };
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    auto opened = open_address(address);
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error(), StartsWith("not an http or https address: "));
    EXPECT_EQ(recorded(), "");
  }
}

TEST_F(HandlerOnPath, HandlerFailures) {
  // A nonzero exit status from the handler is reported with that number in the error text.
  on_path_.set_exit_status(3);
  auto failed = open_address("https://example.test");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "xdg-open failed with exit status 3");

  ::setenv("PATH", (on_path_.handler().dir() / "empty").c_str(), 1);
  auto missing = open_address("https://example.test");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "xdg-open could not be started: No such file or directory (os error 2)");
}

}  // namespace
