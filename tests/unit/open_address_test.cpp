// Opening an address with the desktop's handler: only http(s), never through a shell, the
// address as one argument.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/update/open_address.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using app::update::open_address;
using testing::StartsWith;

// A handler on PATH that records its arguments, one per line after their count, and exits
// with $HANDLER_STATUS.
class HandlerOnPath : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path script = dir_.path() / "xdg-open";
    test_support::write_file_text(script,
                                  "#!/bin/sh\n"
                                  "printf '%s\\n' \"$#\" \"$@\" > \"$HANDLER_RECORD\"\n"
                                  "exit \"${HANDLER_STATUS:-0}\"\n");
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", dir_.path().c_str(), 1);
    ::setenv("HANDLER_RECORD", record().c_str(), 1);
    ::unsetenv("HANDLER_STATUS");
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  fs::path record() const { return dir_.path() / "record"; }
  std::string recorded() const {
    return fs::exists(record()) ? test_support::read_file_text(record()) : "";
  }

  TempDir dir_{"inkwarden-open-address"};
  std::string saved_path_;
};

TEST_F(HandlerOnPath, WebAddressesGoToTheHandlerAsOneArgument) {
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
  ::setenv("HANDLER_STATUS", "3", 1);
  auto failed = open_address("https://example.test");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "xdg-open failed with exit status 3");

  ::setenv("PATH", (dir_.path() / "empty").c_str(), 1);
  auto missing = open_address("https://example.test");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "xdg-open could not be started: No such file or directory (os error 2)");
}

}  // namespace
