// The command-line parser: each option is looked for among all arguments on its own.
#include <gtest/gtest.h>

#include "app/shell/command_line.hpp"

namespace {

TEST(CommandLine, ParserScansEveryArgumentOnItsOwn) {
  const char* argv[] = {"--pkcs11-worker", "--tray", "--autostart=ON", "--minimized",
                        "--autostart=off"};
  // The first element is the program path and is never looked at.
  auto line = app::shell::parse_command_line(argv);
  EXPECT_FALSE(line.pkcs11_worker);
  EXPECT_TRUE(line.start_hidden);
  EXPECT_EQ(line.autostart, "on");
  EXPECT_FALSE(line.desktop_start());
}

}  // namespace
