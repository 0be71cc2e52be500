/*
 * Accepts connections on one thread and, in answer mode, serves each on a worker of its own, so a
 * slow handler does not hold up the others. A test constructs the server to learn its port and
 * calls listen() at most once, when connections should begin to succeed. The accept loop, the
 * workers and the accessors share the recorded lists under one mutex. Accepted sockets stay in
 * m_open until the destructor, which shuts them down to wake blocked reads, joins the workers and
 * only then closes them.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for webview tests. It can refuse connections (the port is
// bound but not listening), accept and never answer, or answer through a handler. Every request
// it reads is recorded with its arrival time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_http {

struct Response {
  int status = 200;
  std::string content_type = "text/html";
  std::string body;
};

class Server {
 public:
  using Clock = std::chrono::steady_clock;
  using Handler = std::function<Response(const std::string& path)>;
  enum class Mode { answer, hang };

  // Binds a free loopback port; connections are refused until listen() is called.
  Server() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed, so the port is 0 and the system picks a free one, which getsockname reads back
    // below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
  }
  ~Server() {
    m_stop = true;
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    if (m_accept.joinable()) m_accept.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(m_mutex);
      // Shutdown wakes a worker blocked in recv but keeps the descriptor taken, so its number
      // cannot be reused while that worker still holds it.
      for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
      // Moved out to be joined after the lock is released: a worker needs the mutex to record its
      // request, and a join under it would deadlock.
      workers.swap(m_workers);
    }
    for (auto& t : workers) t.join();
    for (int fd : m_open) ::close(fd);
  }

  int port() const { return m_port; }
  std::string base() const { return "http://localhost:" + std::to_string(m_port); }

  void listen(Mode mode, Handler handler = {}) {
    // Mode and handler are set before the thread starts, so the loop and the workers can read them
    // without the lock. A second call would assign over a joinable thread, which ends the program.
    m_mode = mode;
    m_handler = std::move(handler);
    ::listen(m_fd, 16);
    m_accept = std::thread([this] { accept_loop(); });
  }

  struct Seen {
    std::string path;
    Clock::time_point at;
  };
  std::vector<Seen> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  std::vector<Clock::time_point> connections() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
  }

 private:
  void accept_loop() {
    while (!m_stop) {
      int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      {
        std::lock_guard lock(m_mutex);
        m_connections.push_back(Clock::now());
        m_open.push_back(fd);
      }
      if (m_mode == Mode::hang) continue;  // held open, never answered
      std::lock_guard lock(m_mutex);
      m_workers.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string data;
    char buf[4096];
    // The headers may come in several pieces, so reading goes on to the blank line. A client that
    // closes earlier leaves no entry in m_requests, only its connection.
    while (data.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    // In "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the path is the 8 - 3 - 1 = 4
    // characters "/a?b", query included.
    auto sp1 = data.find(' ');
    auto sp2 = data.find(' ', sp1 + 1);
    std::string path = data.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back({path, Clock::now()});
    }
    // Called without the lock and possibly by several workers at once, so a handler must guard any
    // state it shares.
    Response r = m_handler ? m_handler(path) : Response{404, "text/plain", "not found"};
    std::string head = "HTTP/1.1 " + std::to_string(r.status) +
                       " X\r\nContent-Type: " + r.content_type +
                       "\r\nContent-Length: " + std::to_string(r.body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    std::string all = head + r.body;
    (void)::send(fd, all.data(), all.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
  }

  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  Mode m_mode = Mode::answer;
  Handler m_handler;
  std::thread m_accept;
  mutable std::mutex m_mutex;
  std::vector<Seen> m_requests;
  std::vector<Clock::time_point> m_connections;
  std::vector<int> m_open;
  std::vector<std::thread> m_workers;
};

}  // namespace testing_http
