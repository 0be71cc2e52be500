/*
 * Starts the Node server with its stdin and stdout on pipes and turns each JSON line it prints
 * into an entry of a growing event list. A reader thread appends entries under the mutex and wakes
 * the waiters; wait_for searches the list from a start index, so an event that came before the
 * wait is still found. Commands go out as one line each and their replies come back through that
 * same list. The constructor returns only once the server has told its port, and the destructor
 * closes the server's input first, then reaps it and joins the reader.
 */
#pragma once
// The LiveKit test server (tests/peers/livekit/server.js) as a child process: JSON commands on
// its stdin, JSON events from its stdout, waited on with deadlines.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace screen::testing {

using Json = nlohmann::json;

class PeerProcess {
 public:
  PeerProcess() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child drops the parent's ends. If it kept in[1], its own stdin would never reach end of
    // file when the parent closes m_in.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string script = std::string(ORBEL_SOURCE_DIR) + "/tests/peers/livekit/server.js";
    char node[] = "node";
    std::vector<char*> argv = {node, script.data(), nullptr};
    if (posix_spawnp(&m_pid, "node", &fa, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    // With out[1] left open here, the reader would see no end of file after the child exits, and
    // the join in the destructor would hang.
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = fdopen(out[0], "r");
    m_reader = std::thread([this] { read_loop(); });
    auto listening =
        wait_for([](const Json& e) { return e["event"] == "listening"; }, std::chrono::seconds(20));
    if (!listening) std::abort();
    port = (*listening)["port"].get<int>();
  }

  ~PeerProcess() {
    close(m_in);  // the server ends when its stdin closes
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Join before fclose, since the reader uses m_out until getline reports the end of the output.
    m_reader.join();
    std::fclose(m_out);
  }

  int port = 0;

  std::string url(std::string_view scheme = "ws", std::string_view path = "") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + std::string(path);
  }

  // Sends a command and waits for its answer line (events in between are kept).
  Json command(Json cmd) {
    // Taken before the write, so a quick reply cannot land ahead of the search start and an older
    // reply of the same kind is not matched.
    std::size_t from = mark();
    std::string line = cmd.dump() + "\n";
    if (write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
    // Replies are told apart by kind, not by an id: stats and token have their own event, while
    // config, drop and the rest are answered by ok.
    const std::string want = cmd["cmd"] == "stats"   ? "stats"
                             : cmd["cmd"] == "token" ? "token"
                                                     : "ok";
    auto r =
        wait_for([&](const Json& e) { return e["event"] == want; }, std::chrono::seconds(10), from);
    return r ? *r : Json();
  }

  std::string token(Json grants = Json::object(), std::string room = "orbel-room",
                    std::string secret = "") {
    Json cmd = {{"cmd", "token"}, {"room", room}, {"grants", grants}};
    if (!secret.empty()) cmd["secret"] = secret;
    return command(cmd)["token"].get<std::string>();
  }

  static std::string token_with_secret(PeerProcess& peer, std::string secret) {
    return peer.token(Json::object(), "orbel-room", std::move(secret));
  }

  void configure(Json config) { command({{"cmd", "config"}, {"config", config}}); }
  Json stats() { return command({{"cmd", "stats"}}); }

  // The index of the next event to arrive; wait_for(..., mark()) sees only later events.
  std::size_t mark() {
    std::lock_guard lock(m_mutex);
    return m_events.size();
  }

  std::optional<Json> wait_for(const std::function<bool(const Json&)>& match,
                               std::chrono::milliseconds timeout, std::size_t from = 0) {
    std::unique_lock lock(m_mutex);
    std::optional<Json> found;
    // The scan runs with the mutex held, so `match` must not call mark() or events_since(). With
    // from = 3, events 0 to 2 are ignored and the earliest match after them wins; on a timeout
    // `found` stays empty.
    m_cv.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < m_events.size(); ++i) {
        if (match(m_events[i])) {
          found = m_events[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<Json> events_since(std::size_t from) {
    std::lock_guard lock(m_mutex);
    // The clamp turns a start index beyond the end into an empty list.
    return {m_events.begin() + static_cast<std::ptrdiff_t>(std::min(from, m_events.size())),
            m_events.end()};
  }

 private:
  void read_loop() {
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, m_out) > 0) {
      if (std::getenv("ORBEL_TEST_PEER_LOG")) std::fprintf(stderr, "[peer] %s", line);
      auto j = Json::parse(line, nullptr, false);
      // A line that is not JSON is dropped, so plain text on the server's stdout does not end the
      // loop.
      if (j.is_discarded()) continue;
      {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(j));
      }
      m_cv.notify_all();
    }
    std::free(line);
  }

  pid_t m_pid = 0;
  int m_in = -1;
  FILE* m_out = nullptr;
  std::thread m_reader;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Json> m_events;
};

}  // namespace screen::testing
