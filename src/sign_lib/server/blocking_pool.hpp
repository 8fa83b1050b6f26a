#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sign_lib/common/result.hpp"

namespace sign_lib::server {

inline constexpr std::size_t kMaxBlockingThreads = 512;

// Threads for jobs that block (worker calls), started on demand up to a limit; jobs beyond it
// wait for a free thread. Idle threads end after a while.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = kMaxBlockingThreads,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  // Waits for queued and running jobs, then lets the threads go.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Returns once no job is queued or running.
  void wait_idle();

  // False when no thread exists or can be started to run the job.
  bool spawn(std::function<void()> job);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Runs `body` on the pool and completes with its value, or with the job failure's text when it
// threw or could not be started.
template <class T, class Token>
auto async_run_blocking(BlockingPool& pool, std::function<T()> body, Token&& token) {
  return boost::asio::async_initiate<Token, void(Result<T>)>(
      [&pool](auto handler, std::function<T()> body) {
        using Handler = decltype(handler);
        auto executor = boost::asio::get_associated_executor(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto finish = [shared, executor](Result<T> result) {
          boost::asio::post(executor, [shared, result = std::move(result)]() mutable {
            (*shared)(std::move(result));
          });
        };
        bool started = pool.spawn([finish, body = std::move(body)]() {
          try {
            finish(Result<T>(body()));
          } catch (const std::exception& error) {
            finish(Result<T>::fail(error.what()));
          } catch (...) {
            finish(Result<T>::fail("unknown exception"));
          }
        });
        if (!started) finish(Result<T>::fail("no thread available for the job"));
      },
      token, std::move(body));
}

}  // namespace sign_lib::server
