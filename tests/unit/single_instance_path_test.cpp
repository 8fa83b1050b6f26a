// Where the single-instance socket lies for each user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "app/shell/single_instance.hpp"
#include "support/process.hpp"

namespace {

TEST(SingleInstance, SocketPathPerUser) {
  // The expected socket path is built from TMPDIR, so TMPDIR is pointed at this fresh directory
  // first; the uid ends the file name, so uids 501 and 502 differ, and the call without an
  // argument matches getuid().
  TempDir root("inkwarden-instance");
  ::setenv("TMPDIR", root.path().c_str(), 1);
  EXPECT_EQ(app::shell::single_instance_socket_path(501),
            root.path() / "zvr-etrellis-imza-araci-single-instance-501.sock");
  EXPECT_NE(app::shell::single_instance_socket_path(501),
            app::shell::single_instance_socket_path(502));
  EXPECT_EQ(app::shell::single_instance_socket_path(),
            app::shell::single_instance_socket_path(::getuid()));
}

}  // namespace
