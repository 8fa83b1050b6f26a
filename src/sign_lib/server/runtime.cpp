/*
 * Starts the runtime's I/O threads and stops them in an order that lets blocking jobs finish last.
 */
#include "sign_lib/server/runtime.hpp"

#include "sign_lib/platform/platform.hpp"

namespace sign_lib::server {

std::size_t ServerRuntime::default_worker_threads() {
  unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency may report 0 when the count is unknown; one thread is used then.
  return count == 0 ? 1 : count;
}

ServerRuntime::ServerRuntime(std::size_t worker_threads)
    : io_(static_cast<int>(worker_threads)),
      work_(io_.get_executor()),
      pool_(std::make_shared<BlockingPool>()) {
  try {
    for (std::size_t i = 0; i < worker_threads; ++i) {
      threads_.emplace_back([this] {
        platform::set_current_thread_name("wss-runtime");
        io_.run();
      });
    }
  } catch (...) {
    // Threads that already started are joined before the rethrow, because destroying a joinable
    // std::thread terminates the program.
    stop();
    throw;
  }
}

void ServerRuntime::stop() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  pool_->wait_idle();
}

ServerRuntime::~ServerRuntime() { stop(); }

}  // namespace sign_lib::server
