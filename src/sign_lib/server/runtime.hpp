#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "sign_lib/server/blocking_pool.hpp"

namespace sign_lib::server {

// The server's multi-thread runtime: an I/O context run by one thread per logical processor and
// a pool for blocking jobs.
class ServerRuntime {
 public:
  static std::size_t default_worker_threads();

  // Throws std::system_error when a thread cannot be started.
  explicit ServerRuntime(std::size_t worker_threads = default_worker_threads());
  ~ServerRuntime();
  ServerRuntime(const ServerRuntime&) = delete;
  ServerRuntime& operator=(const ServerRuntime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  const std::shared_ptr<BlockingPool>& pool() const { return pool_; }

  // Stops the I/O threads and waits for running blocking jobs; the tasks are destroyed with
  // the runtime.
  void stop();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::shared_ptr<BlockingPool> pool_;
  std::vector<std::thread> threads_;
};

}  // namespace sign_lib::server
