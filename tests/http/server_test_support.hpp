#pragma once
// Chunks of the HTTP server tests: the real server on 127.0.0.1 (accept loop and one
// serve_connection task per connection on a real runtime), real clients as child
// processes (curl, nghttp), a raw socket for what no client sends, and hand-built HTTP/2
// frames. Every wait gives up after kWaitLimit, turning a hang into a failure.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/server.hpp"
#include "rt/cancel_token.hpp"
#include "rt/channel.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "servers/raw_server.hpp"

extern char** environ;

namespace http_test {

using boost::asio::awaitable;

// Waits for a condition set from other threads.
class Counter {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++value_;
    cv_.notify_all();
  }
  int value() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // True once the count reached `n`.
  bool wait_for(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kWaitLimit, [&] { return value_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int value_ = 0;
};

// What a listener's connections share, when a test wants it: a cap on open connections
// and a bound on request body bytes held at once.
struct SharedBounds {
  std::size_t max_connections = 0;  // 0: no cap
  std::size_t max_body_bytes_in_flight = 0;  // 0: no bound
};

// The server under test. Its connections can be cut from the test, as a listener's
// cancellation does.
class TestServer {
 public:
  explicit TestServer(http::RequestHandler handler, http::ServerLimits limits = {}, SharedBounds bounds = {})
      : handler_(std::move(handler)), limits_(limits), acceptor_(rt_.executor()) {
    if (bounds.max_connections > 0) slots_ = std::make_shared<http::ConnectionSlots>(bounds.max_connections);
    if (bounds.max_body_bytes_in_flight > 0) bodies_ = std::make_shared<http::BodyBudget>(bounds.max_body_bytes_in_flight);
    namespace asio = boost::asio;
    asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(at.protocol());
    acceptor_.bind(at);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_loop_ = rt::spawn(rt_.executor(), [this]() -> awaitable<void> {
      for (;;) {
        auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
        accepted.add();
        auto slot = std::make_shared<http::ConnectionSlot>();
        if (slots_) {
          std::optional<http::ConnectionSlot> admitted = slots_->admit();
          if (!admitted) {
            refused.add();
            continue;  // the socket closes here
          }
          *slot = std::move(*admitted);
        }
        auto serve = [this, slot, s = std::make_shared<boost::asio::ip::tcp::socket>(std::move(socket))]() -> awaitable<void> {
          try {
            co_await http::serve_connection(std::move(*s), handler_, limits_, std::move(*slot), bodies_);
          } catch (...) {
            ended.add();
            throw;
          }
          ended.add();
        };
        std::lock_guard lock(mutex_);
        connections_.push_back(rt::spawn(rt_.executor(), std::move(serve)));
      }
    });
  }
  ~TestServer() {
    accept_loop_.abort();
    accept_loop_.wait_for(kWaitLimit);
    cut_all();
  }

  std::uint16_t port() const { return port_; }
  boost::asio::any_io_executor executor() { return rt_.executor(); }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Cancels every connection task and waits until each has ended.
  void cut_all() {
    std::vector<rt::AbortHandle> handles;
    {
      std::lock_guard lock(mutex_);
      handles = connections_;
    }
    for (auto& h : handles) h.abort();
    for (auto& h : handles) h.wait_for(kWaitLimit);
  }

  Counter accepted;
  Counter ended;  // serve_connection returned or threw
  Counter refused;  // closed at once: every slot was busy
  std::size_t open_slots() const { return slots_ ? slots_->open() : 0; }

 private:
  rt::Runtime rt_{4};
  http::RequestHandler handler_;
  http::ServerLimits limits_;
  std::shared_ptr<http::ConnectionSlots> slots_;
  std::shared_ptr<http::BodyBudget> bodies_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  rt::AbortHandle accept_loop_;
  std::mutex mutex_;
  std::vector<rt::AbortHandle> connections_;
};

// What a test stream went through, seen from the test thread.
struct StreamProbe {
  Counter waits;   // next() calls entered
  Gate cancelled;  // a next() ended by cancellation
  Gate destroyed;  // the server dropped the stream
};

// A streamed body whose chunks the test sends; closing the sender ends the body.
class ScriptedStream final : public http::BodyStream {
 public:
  ScriptedStream(rt::Receiver<std::string> chunks, std::shared_ptr<StreamProbe> probe)
      : chunks_(std::move(chunks)), probe_(std::move(probe)) {}
  ~ScriptedStream() override { probe_->destroyed.open(); }
  awaitable<std::optional<std::string>> next() override {
    probe_->waits.add();
    try {
      std::optional<std::string> chunk = co_await chunks_.recv();
      co_return chunk;
    } catch (...) {
      probe_->cancelled.open();
      throw;
    }
  }

 private:
  rt::Receiver<std::string> chunks_;
  std::shared_ptr<StreamProbe> probe_;
};

// The test's end of one scripted stream: it sends chunks, and closes the sender to end
// the body; a handler takes the stream once, through make().
class StreamScript {
 public:
  StreamScript() {
    auto [tx, rx] = rt::unbounded_channel<std::string>();
    chunks = std::move(tx);
    receiver_ = std::make_shared<rt::Receiver<std::string>>(std::move(rx));
  }
  // Copyable, for a handler lambda to carry.
  std::function<std::shared_ptr<http::BodyStream>()> make() const {
    return [rx = receiver_, p = probe] { return std::make_shared<ScriptedStream>(std::move(*rx), p); };
  }

  rt::Sender<std::string> chunks;
  std::shared_ptr<StreamProbe> probe = std::make_shared<StreamProbe>();

 private:
  std::shared_ptr<rt::Receiver<std::string>> receiver_;
};

// A child process whose stdout the test reads.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_fd_ = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // What the child wrote so far, once it holds `marker` (or after kWaitLimit, or at the end).
  const std::string& read_until(std::string_view marker) {
    while (output_.find(marker) == std::string::npos && read_some()) {
    }
    return output_;
  }
  // Reads to the end and reaps the child: its exit code, -1 when a signal ended it, or
  // kHung when its output did not end within kWaitLimit (it is killed then).
  static constexpr int kHung = -2;
  int finish() {
    if (pid_ <= 0) return -1;  // reaped already
    while (read_some()) {
    }
    bool hung = !at_end_;
    if (hung) ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t pid = pid_;
    pid_ = -1;
    ::waitpid(pid, &status, 0);
    if (hung) return kHung;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return output_; }
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

 private:
  bool read_some() {
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWaitLimit).count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
      at_end_ = true;
      return false;
    }
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  bool at_end_ = false;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
};

// A blocking TCP socket connected to `port` on the loopback address.
inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

// A plain TCP client with blocking calls.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(connect_loopback(port)) {}
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void end_writes() { ::shutdown(fd_, SHUT_WR); }
  // True when the server sent something or closed within `limit`; keeps what came.
  bool heard_within(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    read_some();
    return true;
  }
  bool closed() const { return closed_; }
  // Everything received so far once it holds `marker`, or the server closed, or kWaitLimit.
  const std::string& read_until(std::string_view marker) {
    while (received_.find(marker) == std::string::npos && read_some()) {
    }
    return received_;
  }
  // True when the server closed the connection within kWaitLimit.
  bool read_to_close() {
    while (read_some()) {
    }
    return closed_;
  }
  // Reads at least `n` bytes in all, unless the server closes first.
  const std::string& read_at_least(std::size_t n) {
    while (received_.size() < n && read_some()) {
    }
    return received_;
  }
  const std::string& received() const { return received_; }
  void drop(std::size_t n) { received_.erase(0, n); }

 private:
  bool read_some() {
    if (closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWaitLimit).count())) <= 0) return false;
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

// HTTP/2 frames built by hand, for peers that break the rules.
namespace h2 {

inline constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
enum : std::uint8_t { DATA = 0, HEADERS = 1, RST_STREAM = 3, SETTINGS = 4, GOAWAY = 7 };
enum : std::uint8_t { END_STREAM = 1, END_HEADERS = 4 };

inline std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string f;
  std::size_t n = payload.size();
  f += char(n >> 16);
  f += char(n >> 8);
  f += char(n);
  f += char(type);
  f += char(flags);
  f += char(stream >> 24);
  f += char(stream >> 16);
  f += char(stream >> 8);
  f += char(stream);
  f.append(payload);
  return f;
}

// HPACK: GET, http, "/" from the static table, :authority and `extra` as literals.
inline std::string get_headers(std::uint32_t stream, std::string_view extra_name = {}, std::string_view extra_value = {}) {
  std::string block = "\x82\x86\x84";
  block += '\x41';
  block += char(9);
  block += "127.0.0.1";
  if (!extra_name.empty()) {
    // Literal without indexing, new name; lengths as 7-bit prefixed integers.
    auto length = [&](std::size_t n) {
      if (n < 127) {
        block += char(n);
        return;
      }
      block += char(127);
      n -= 127;
      while (n >= 128) {
        block += char((n % 128) | 128);
        n /= 128;
      }
      block += char(n);
    };
    block += '\x00';
    length(extra_name.size());
    block.append(extra_name);
    length(extra_value.size());
    block.append(extra_value);
  }
  return frame(HEADERS, END_STREAM | END_HEADERS, stream, block);
}

struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
  // RST_STREAM's code, or GOAWAY's.
  std::uint32_t error_code() const {
    std::size_t at = type == GOAWAY ? 4 : 0;
    if (payload.size() < at + 4) return 0xffffffff;
    auto b = [&](std::size_t i) { return std::uint32_t(std::uint8_t(payload[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  }
};

// The frames the server sent until it closed or kWaitLimit passed with `until` unmet.
template <class Until>
std::vector<Frame> read_frames(RawClient& client, Until until) {
  std::vector<Frame> frames;
  for (;;) {
    const std::string& got = client.read_at_least(9);
    if (got.size() < 9) return frames;
    std::size_t n = std::size_t(std::uint8_t(got[0])) << 16 | std::size_t(std::uint8_t(got[1])) << 8 |
                    std::uint8_t(got[2]);
    const std::string& whole = client.read_at_least(9 + n);
    if (whole.size() < 9 + n) return frames;
    Frame f;
    f.type = std::uint8_t(whole[3]);
    f.flags = std::uint8_t(whole[4]);
    f.stream = (std::uint32_t(std::uint8_t(whole[5])) & 0x7f) << 24 | std::uint32_t(std::uint8_t(whole[6])) << 16 |
               std::uint32_t(std::uint8_t(whole[7])) << 8 | std::uint8_t(whole[8]);
    f.payload = whole.substr(9, n);
    client.drop(9 + n);
    frames.push_back(std::move(f));
    if (until(frames)) return frames;
  }
}

}  // namespace h2

}  // namespace http_test
