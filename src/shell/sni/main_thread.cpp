#include "shell/sni/main_thread.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <future>
#include <memory>

namespace shell::sni {
namespace {

// One posted job. Owned by the idle source: freed by its destroy notify, which also answers the
// waiting caller when the source went away without running the job.
struct Posted {
  std::function<void()> job;
  std::promise<bool> done;
  bool answered = false;

  void answer(bool ran) {
    if (answered) return;
    answered = true;
    done.set_value(ran);
  }
};

bool run_job(const std::function<void()>& job) {
  try {
    job();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[orbel] tray: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[orbel] tray: unknown exception on the main thread\n");
  }
  return false;
}

}  // namespace

MainThread::MainThread() : m_id(std::this_thread::get_id()) {}

bool MainThread::run(std::function<void()> job) const {
  if (is_current()) return run_job(job);
  auto* posted = new Posted{std::move(job), {}, false};
  auto answer = posted->done.get_future();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* posted = static_cast<Posted*>(p);
        posted->answer(run_job(posted->job));
        return G_SOURCE_REMOVE;
      },
      posted,
      [](gpointer p) {
        auto* posted = static_cast<Posted*>(p);
        posted->answer(false);
        delete posted;
      });
  return answer.get();
}

}  // namespace shell::sni
