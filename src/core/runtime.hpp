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
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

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

namespace detail {
// Asio's co_spawn builds a default value of the task's result on its exception path, so a
// result without a default constructor (core::Result) travels in an optional.
template <class T>
using Carried = std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>>;

// The job travels as a by-value parameter of a named coroutine. A coroutine lambda that
// captures the job (`[job = std::move(job)]() -> Task<R>`) has its captures destroyed twice
// under GCC 12, a double free for any job that captures a string or a smart pointer.
template <class R, class F>
Task<Carried<R>> invoke_blocking_job(F job) {
  if constexpr (std::is_void_v<R>) {
    job();
    co_return std::monostate{};
  } else {
    co_return Carried<R>(job());
  }
}

template <class T>
Task<Carried<T>> carry(Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    co_return std::monostate{};
  } else {
    co_return Carried<T>(co_await std::move(task));
  }
}
}  // namespace detail

// Runs `job` on the blocking pool and resumes the awaiting task with its result, without
// holding a runtime worker while the job runs.
template <class F>
auto run_blocking(F job) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto out = co_await asio::co_spawn(
      blocking_pool(), detail::invoke_blocking_job<R, F>(std::move(job)), asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out);
}

// An asynchronous sleep on the runtime.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// Runs a task on the runtime and blocks the calling thread until it ends (for tests and for
// code outside the runtime that must have the answer). Never call it from a runtime worker.
template <class T>
T block_on(Task<T> task) {
  auto fut = asio::co_spawn(task_context(), detail::carry(std::move(task)), asio::use_future);
  auto out = fut.get();
  if constexpr (!std::is_void_v<T>) return std::move(*out);
}

}  // namespace core
