/*
 * Keeps one process-wide runtime, built on the first call to either accessor. Tasks given to spawn
 * run on the worker threads of its io_context, while blocking jobs go to a separate pool so that
 * they do not occupy those workers.
 */
#include "core/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace core {
namespace {

struct Runtime {
  asio::io_context context;
  // Without this guard, run() would return once no work was left and the workers would end.
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  asio::thread_pool blocking{32};
  std::vector<std::thread> workers;

  Runtime() {
    // hardware_concurrency() may report 0, which becomes 2 workers; 16 becomes 8.
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < n; ++i) {
      workers.emplace_back([this] { context.run(); });
      workers.back().detach();
    }
  }
};

Runtime& runtime() {
  // Never destroyed: detached workers may still run while the process exits.
  static Runtime* r = new Runtime();
  return *r;
}

}  // namespace

asio::io_context& task_context() { return runtime().context; }
asio::thread_pool& blocking_pool() { return runtime().blocking; }

void spawn(Task<void> task) {
  asio::co_spawn(task_context(), std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "[orbel] task failed: %s\n", ex.what());
    } catch (...) {
      std::fprintf(stderr, "[orbel] task failed\n");
    }
    std::abort();
  });
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace core
