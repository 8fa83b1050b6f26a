/*
 * Runs blocking jobs on detached threads that share one State through a shared_ptr, so a thread
 * can outlive the pool object. spawn queues a job and either wakes an idle thread or starts a new
 * one while below max_threads. Threads take jobs in FIFO order, run them without the mutex, and
 * end after keep_alive passes with nothing queued, or once stopping is set and the queue is empty.
 * wait_idle and the destructor both wait on all_done.
 */
#include "sign_lib/server/blocking_pool.hpp"

#include <system_error>
#include <thread>

#include "sign_lib/platform/platform.hpp"

namespace sign_lib::server {

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable job_ready;
  std::condition_variable all_done;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t running = 0;
  std::size_t max_threads;
  std::chrono::milliseconds keep_alive;
  bool stopping = false;
};

namespace {

// The idle count is raised only while waiting, so spawn can tell whether a waiting thread will
// take a new job.
void run_pool_thread(std::shared_ptr<BlockingPool::State> state) {
  platform::set_current_thread_name("blocking-pool");
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    bool woken = state->job_ready.wait_for(lock, state->keep_alive,
                                           [&] { return !state->jobs.empty() || state->stopping; });
    --state->idle;
    if (!woken || state->jobs.empty()) break;  // idle too long, or stopping with nothing left
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    ++state->running;
    lock.unlock();
    job();
    // Releases the job's captures before relocking, so their destructors run without the mutex.
    job = nullptr;
    lock.lock();
    --state->running;
    // Wakes wait_idle and the destructor only when the last running job ends with nothing queued.
    if (state->running == 0 && state->jobs.empty()) state->all_done.notify_all();
  }
  // The lock is still held here, so the thread count stays consistent with spawn.
  --state->threads;
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads;
  state_->keep_alive = keep_alive;
}

void BlockingPool::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->all_done.wait(lock, [&] { return state_->jobs.empty() && state_->running == 0; });
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(state_->mutex);
  state_->all_done.wait(lock, [&] { return state_->jobs.empty() && state_->running == 0; });
  state_->stopping = true;
  state_->job_ready.notify_all();
}

bool BlockingPool::spawn(std::function<void()> job) {
  std::lock_guard lock(state_->mutex);
  state_->jobs.push_back(std::move(job));
  // With 2 idle threads and 2 queued jobs, a wake suffices; with 1 idle and 2 queued, a new thread
  // is tried.
  if (state_->idle >= state_->jobs.size()) {
    state_->job_ready.notify_one();
    return true;
  }
  if (state_->threads < state_->max_threads) {
    try {
      std::thread(run_pool_thread, state_).detach();
      ++state_->threads;
    } catch (const std::system_error&) {
      // A failed thread start fails the job only when no thread exists; otherwise the job stays
      // queued for a running thread.
      if (state_->threads == 0) {
        state_->jobs.pop_back();
        return false;
      }
    }
  }
  state_->job_ready.notify_one();
  return true;
}

}  // namespace sign_lib::server
