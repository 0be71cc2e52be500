/*
 * Runs coroutine tasks to their end from plain test code, either by blocking on them or by
 * spawning them and waiting on a future. Blocking jobs are awaited inside a task, and their return
 * values, errors included, come back through the await.
 */
#include "core/runtime.hpp"

#include "core/result.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Runtime, BlockingJobsRunOffTheTaskWorkers) {
  auto task = []() -> core::Task<bool> {
    // Taken before the await, so it names the thread that ran the task up to its suspension.
    auto worker = std::this_thread::get_id();
    auto job_thread = co_await core::run_blocking([] { return std::this_thread::get_id(); });
    co_return job_thread != worker;
  };
  EXPECT_TRUE(core::block_on(task()));
}

TEST(Runtime, SpawnedTasksRunAndSleep) {
  std::promise<int> done;
  // The promise comes in as a parameter because the temporary lambda dies at the end of this
  // statement. A capture would dangle once the task resumes after its sleep, while the reference
  // parameter lives in the coroutine frame.
  core::spawn([](std::promise<int>& p) -> core::Task<void> {
    co_await core::sleep_for(std::chrono::milliseconds(10));
    p.set_value(7);
  }(done));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

}  // namespace

namespace {

TEST(Runtime, CarriesResultsWithoutADefaultValue) {
  auto job = []() -> core::Task<core::Result<std::string>> {
    std::string captured = "captured text that lives on the heap";
    auto r = co_await core::run_blocking(
        [captured]() -> core::Result<std::string> { return core::make_error(captured); });
    co_return r;
  };
  auto r = core::block_on(job());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "captured text that lives on the heap");
  // A job that returns nothing must work too.
  core::block_on(core::run_blocking([] {}));
}

}  // namespace
