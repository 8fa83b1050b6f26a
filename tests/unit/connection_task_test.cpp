// The end of a connection's task: an exception that ends it is logged, not dropped.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <new>
#include <string>

#include "sign_lib/server/accept_loop.hpp"
#include "support/captured_stream.hpp"

namespace {

namespace asio = boost::asio;

// With `fails` set, the coroutine ends by throwing std::bad_alloc when run. co_spawn then hands
// the exception to connection_task_done.
asio::awaitable<void> task(bool fails) {
  if (fails) throw std::bad_alloc();
  co_return;
}

std::string log_of_task(bool fails) {
  // Captures descriptor 2 (stderr) until `captured` goes out of scope, after io.run() has
  // returned.
  test_support::CapturedStream captured(2);
  asio::io_context io;
  asio::co_spawn(io, task(fails), sign_lib::server::connection_task_done);
  io.run();
  return captured.text();
}

TEST(ConnectionTask, AnExceptionThatEndsItIsLoggedAsAnError) {
  const std::string failed = log_of_task(true);
  EXPECT_NE(failed.find("ERROR"), std::string::npos) << failed;
  EXPECT_NE(failed.find("[WSS][HATA] Bağlantı görevi bir istisnayla sona erdi: std::bad_alloc"),
            std::string::npos)
      << failed;
  // A task that ends normally must write nothing at all.
  EXPECT_EQ(log_of_task(false), "");
}

}  // namespace
