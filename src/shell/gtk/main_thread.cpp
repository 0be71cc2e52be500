#include "shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <thread>

#include "shell/gtk/host.hpp"

namespace shell {
namespace {

std::atomic<std::thread::id> g_main_thread{};

using Job = std::function<void()>;

gboolean run_job(gpointer data) {
  try {
    (*static_cast<Job*>(data))();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[orbel] main-thread job failed: %s\n", e.what());
  } catch (...) {
    std::fputs("[orbel] main-thread job failed\n", stderr);
  }
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<Job*>(data); }

}  // namespace

namespace gtk {
void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }
}  // namespace gtk

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> job) {
  // The default context's idle sources of one priority run in the order they were added.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job(std::move(job)), free_job);
}

void run_on_main_and_wait(std::function<void()> job) {
  if (on_main_thread()) {
    job();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  post_to_main([job = std::move(job), done]() {
    job();
    done->set_value();
  });
  // When the loop ends before the job ran, the job (and with it the promise) is destroyed and
  // the wait ends with a broken promise; there is nothing left to wait for then.
  done.reset();
  try {
    future.get();
  } catch (const std::future_error&) {
  }
}

}  // namespace shell
