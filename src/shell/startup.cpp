/*
 * Takes the argument list from the kernel, so callers need no argc and argv, and lets it decide
 * whether start-up pauses. The shared states are created empty under one registry; build_tray
 * later fills the TrayItems entry. The configuration is built on a thread of its own, yet the
 * caller blocks until it is done, so start-up stays sequential.
 */
#include "shell/startup.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "games/shared.hpp"
#include "screen/screen_state.hpp"
#include "shell/tray_items.hpp"
#include "updates/pending.hpp"

namespace shell {
namespace {

// Checks the shape of each sequence: the lead byte gives the length, and each follower must start
// with the bits 10. For E2 82 AC, 0xE2 >> 4 is 0xE, so n is 3, and both followers shift down to
// 0x2.
bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    // The length test comes before the followers are read, so a sequence cut off at the end never
    // indexes past the string.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    // A last argument without its NUL still counts; start then lands past the end and the loop
    // stops. Two NULs in a row give an empty argument.
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

bool wants_after_update_wait(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (valid_utf8(a) && a == kAfterUpdate) return true;
  return false;
}

void wait_after_update(const std::vector<std::string>& args) {
  if (wants_after_update_wait(args))
    std::this_thread::sleep_for(std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000));
}

std::shared_ptr<core::StateRegistry> register_shared_states() {
  auto states = std::make_shared<core::StateRegistry>();
  states->manage(std::make_shared<screen::ScreenState>());
  states->manage(std::make_shared<updates::Pending>());
  states->manage(std::make_shared<games::Shared>());
  states->manage(std::make_shared<TrayItems>());
  return states;
}

config::AppContext run_on_config_thread(const std::function<config::AppContext()>& build) {
  // The thread gets a pointer to this local, which stays valid because the function joins before
  // it returns.
  struct Job {
    const std::function<config::AppContext()>* build;
    std::optional<config::AppContext> result;
  } job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          auto* j = static_cast<Job*>(p);
          j->result = (*j->build)();
          return nullptr;
        },
        &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The pthread calls return the error number instead of setting errno, hence strerror(rc).
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.result) std::abort();
  return std::move(*job.result);
}

}  // namespace shell
