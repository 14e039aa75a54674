#pragma once
// A scripted TCP server on 127.0.0.1 for the HTTP client tests: each accepted connection
// runs the test's handler on its own thread with blocking socket calls, so a test says
// byte for byte what the client gets and sees byte for byte what it sent. Every wait
// gives up after kWaitLimit, turning a hang into a failure.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace http_test {

using namespace std::chrono_literals;

inline constexpr auto kWaitLimit = 10s;

// A one-way signal between the test and a handler thread.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kWaitLimit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// "HTTP/1.1 200 OK" with a Content-Length framed body; `extra` holds whole header lines.
inline std::string reply(std::string_view body, std::string_view extra = "", std::string_view status = "200 OK") {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra) + "\r\n" + std::string(body);
}

class RawServer;

class Peer {
 public:
  Peer(int fd, RawServer& server) : fd_(fd), server_(server) {}
  ~Peer() { close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next request, head and Content-Length body; nothing when the client closed (or
  // went quiet for kWaitLimit) first.
  std::optional<std::string> read_request();
  void send(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // True once the client has closed its end, false if it still had not after kWaitLimit.
  // Bytes it sends meanwhile are discarded.
  bool wait_closed() {
    for (;;) {
      char buf[4096];
      int got = receive(buf, sizeof buf);
      if (got == 0) return true;
      if (got < 0) return false;
    }
  }
  void close();
  // The server's port, for handlers that write absolute URLs.
  std::uint16_t local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }

 private:
  // > 0 bytes, 0 at the end of the stream (or a reset), -1 after kWaitLimit of silence.
  int receive(char* buf, std::size_t size) {
    if (fd_ < 0) return 0;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWaitLimit).count()));
    if (ready == 0) return -1;
    ssize_t n = ::recv(fd_, buf, size, 0);
    return n < 0 ? 0 : static_cast<int>(n);
  }

  int fd_;
  RawServer& server_;
  std::string pending_;
};

class RawServer {
 public:
  // Called for each accepted connection, with its index from 0 in accept order.
  using Handler = std::function<void(Peer&, int)>;

  explicit RawServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~RawServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      // Handlers blocked in a read see the end of the stream and return.
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listen_fd_);
  }

  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int connections() const { return connections_.load(); }
  // Every request the handlers read, in the order they were read.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  friend class Peer;

  void accept_loop() {
    for (int index = 0;; ++index) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) {
        if (errno == EINTR && !stopping_) {
          --index;
          continue;
        }
        return;
      }
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_.push_back(fd);
      ++connections_;
      threads_.emplace_back([this, fd, index] {
        Peer peer(fd, *this);
        try {
          handler_(peer, index);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "test server handler failed: %s\n", e.what());
        }
      });
    }
  }

  void record(std::string request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }

  void forget(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::vector<std::string> requests_;
  std::thread acceptor_;
};

inline std::optional<std::string> Peer::read_request() {
  auto head_end = pending_.find("\r\n\r\n");
  while (head_end == std::string::npos) {
    char buf[4096];
    int got = receive(buf, sizeof buf);
    if (got <= 0) return std::nullopt;
    pending_.append(buf, static_cast<std::size_t>(got));
    head_end = pending_.find("\r\n\r\n");
  }
  head_end += 4;
  std::size_t body = 0;
  std::string lower;
  for (char c : pending_.substr(0, head_end)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) body = std::stoul(lower.substr(at + 17));
  while (pending_.size() < head_end + body) {
    char buf[4096];
    int got = receive(buf, sizeof buf);
    if (got <= 0) return std::nullopt;
    pending_.append(buf, static_cast<std::size_t>(got));
  }
  std::string request = pending_.substr(0, head_end + body);
  pending_.erase(0, head_end + body);
  server_.record(request);
  return request;
}

inline void Peer::close() {
  if (fd_ < 0) return;
  server_.forget(fd_);
  fd_ = -1;
}

}  // namespace http_test
