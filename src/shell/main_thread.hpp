#pragma once
// Posting work to the GTK main thread from any thread.

#include <functional>

namespace shell {

// Queues `job` to run on the main thread and returns at once, also on the main thread itself.
// Jobs run in the order they were posted. A job that never runs (the loop ended) is destroyed
// without running. Exceptions escaping a job are caught and reported on standard error.
void post_to_main(std::function<void()> job);

// Runs `job` on the main thread and returns when it has finished: directly when called on the
// main thread, otherwise posted and waited for on a future. Never call it from the main thread
// while holding a lock a main-thread job takes.
void run_on_main_and_wait(std::function<void()> job);

// True on the thread that runs the GTK event loop.
bool on_main_thread();

}  // namespace shell
