#include "rpc/rpc_server.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "rpc/broadcaster.hpp"
#include "rpc/request_handler.hpp"

namespace rpc {
namespace {

// Starting a thread is a broken invariant when it fails: the process ends.
template <class F, class... Args>
void start_detached(F&& f, Args&&... args) {
  try {
    std::thread(std::forward<F>(f), std::forward<Args>(args)...).detach();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[orbel] rich presence: cannot start a thread: %s\n", e.what());
    std::abort();
  }
}

// Admitted connections on their way from the accept thread to a worker. Holds at most 16: the
// accept thread admits no more than that before workers count down.
class ConnectionQueue {
 public:
  void push(Socket socket) {
    {
      std::lock_guard lock(m_mutex);
      m_sockets.push_back(std::move(socket));
    }
    m_ready.notify_one();
  }
  Socket pop() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return !m_sockets.empty(); });
    Socket socket = std::move(m_sockets.front());
    m_sockets.pop_front();
    return socket;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Socket> m_sockets;
};

// One of the 16 worker threads: serves one admitted connection after another. The threads are
// kept rather than started per connection: creating and ending a thread for every request
// costs more than the request (its stack is mapped and unmapped each time).
[[noreturn]] void worker_thread(std::shared_ptr<ConnectionQueue> queue, std::string version,
                                std::shared_ptr<RpcState> state, std::uint16_t port) {
  for (;;) rpc_connection_worker(queue->pop(), version, state, port);
}

}  // namespace

void rpc_connection_worker(Socket socket, std::string version, std::shared_ptr<RpcState> state,
                           std::uint16_t port) {
  try {
    (void)handle_rpc_request(std::move(socket), port, version, state->activities);
  } catch (...) {
    // Only memory exhaustion gets here; the socket was closed on the way out and the
    // connection is dropped unanswered.
  }
  state->live_connections.fetch_sub(1, std::memory_order_acq_rel);
}

void serve_rpc_connections(Socket listener, std::shared_ptr<RpcState> state, std::string version,
                           std::uint16_t port) {
  auto queue = std::make_shared<ConnectionQueue>();
  for (unsigned i = 0; i < kMaxLiveConnections; ++i)
    start_detached(worker_thread, queue, version, state, port);
  for (;;) {
    auto accepted = accept_connection(listener);
    if (!accepted) continue;
    Socket socket = std::move(accepted).value();
    // The only adder: the count can only fall between the test and the addition.
    if (state->live_connections.load(std::memory_order_acquire) >= kMaxLiveConnections) continue;
    state->live_connections.fetch_add(1, std::memory_order_acq_rel);
    queue->push(std::move(socket));
  }
}

bool start_rpc_server(core::ApplicationHandle app) {
  auto state = std::make_shared<RpcState>();
  auto listener = listen_on_first_free_port(kFirstPort, kPortCount);
  if (!listener) return false;
  start_detached(serve_rpc_connections, std::move(listener->socket), state,
                 std::string(kVersionText), listener->port);
  start_detached(broadcast_activity_loop, std::move(app), std::move(state));
  return true;
}

}  // namespace rpc
