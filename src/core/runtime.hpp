#pragma once
// The shared task runtime: a multi-threaded executor for asynchronous work (C++20 coroutines on
// standalone Asio) and a separate pool for blocking jobs. Any code reaches it without a handle;
// it starts on first use and lives until the process ends.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <exception>
#include <future>
#include <type_traits>
#include <utility>

namespace core {

template <class T = void>
using Task = asio::awaitable<T>;

// The executor that runs tasks (several worker threads).
asio::io_context& task_context();
// The pool for blocking jobs (file and socket work, waits on channels, capture set-up).
asio::thread_pool& blocking_pool();

// Starts a task on the runtime and drops its join handle. An exception escaping the task is a
// broken invariant and ends the process.
void spawn(Task<void> task);

// Runs `job` on the blocking pool and resumes the awaiting task with its result, without
// holding a runtime worker while the job runs.
namespace detail {
// The job's own coroutine, which owns the job as its parameter. A capturing lambda coroutine in
// its place had GCC 12 destroy the captured job twice (a double free for a job that holds a
// future or a shared_ptr).
template <class F>
auto call_job(F job) -> Task<std::invoke_result_t<F>> {
  co_return job();
}
}  // namespace detail

template <class F>
auto run_blocking(F job) -> Task<std::invoke_result_t<F>> {
  co_return co_await asio::co_spawn(blocking_pool(), detail::call_job(std::move(job)),
                                    asio::use_awaitable);
}

// An asynchronous sleep on the runtime.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// Runs a task on the runtime and blocks the calling thread until it ends (for tests and for
// code outside the runtime that must have the answer). Never call it from a runtime worker.
template <class T>
T block_on(Task<T> task) {
  auto fut = asio::co_spawn(task_context(), std::move(task), asio::use_future);
  return fut.get();
}

}  // namespace core
