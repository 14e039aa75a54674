// Bytes from an HTTP/2 client as the server's session takes them: with the connection
// preface in front or without it, in chunks the input picks. Every complete request is
// answered (whole or streamed, by turns). Checks: no stream holds more unread body than
// its window lets in, no more streams are open than the limit, a failed session takes
// nothing more, and what waits to be sent stays bounded.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "http/h2_session.hpp"

namespace {

using fuzz::check;
using http::detail::H2Field;
using http::detail::H2Request;
using http::detail::H2Session;
using http::detail::H2Settings;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t kWindow = 65535;  // nghttp2's initial stream window, never enlarged here

class Answerer final : public H2Session::Events {
 public:
  explicit Answerer(const H2Settings& settings) : settings_(settings) {}
  H2Session* session = nullptr;

  void on_request(std::int32_t stream, H2Request request, bool ended) override {
    check(request.headers.size() * 32 <= settings_.max_head_bytes + 32);
    unread_[stream] = 0;
    // Bodies of odd-numbered requests are read as they come, the others never.
    reads_[stream] = (++requests_ % 2) == 1;
    if (ended) answer(stream);
  }
  void on_body(std::int32_t stream, std::string_view data) override {
    auto it = unread_.find(stream);
    check(it != unread_.end());
    if (reads_[stream]) {
      session->consume(stream, data.size());
      return;
    }
    it->second += data.size();
    check(it->second <= kWindow);
  }
  void on_body_end(std::int32_t stream) override { answer(stream); }
  void on_closed(std::int32_t stream, std::uint32_t) override {
    check(unread_.erase(stream) == 1);
    reads_.erase(stream);
  }
  void on_sent(std::int32_t) override {}

 private:
  void answer(std::int32_t stream) {
    std::vector<H2Field> headers{H2Field{"content-type", "text/plain"}};
    if (requests_ % 3 == 0) {
      session->respond(stream, 200, headers, std::nullopt);
      session->push(stream, "chunk one");
      session->push(stream, std::string(100, 'x'));
      session->end(stream);
    } else {
      session->respond(stream, 200, headers, std::string("ok"));
    }
  }

  H2Settings settings_;
  std::map<std::int32_t, std::size_t> unread_;
  std::map<std::int32_t, bool> reads_;
  unsigned requests_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint8_t mode = data[0];
  std::size_t chunk = 1 + data[1];  // how the input is cut
  std::string input;
  if ((mode & 1) == 0) input.append(kPreface);
  input.append(reinterpret_cast<const char*>(data + 2), size - 2);

  H2Settings settings;
  settings.max_concurrent_streams = 4;
  settings.max_head_bytes = 1024;
  settings.max_body_bytes = 4096;
  Answerer answerer(settings);
  H2Session session(settings, answerer);
  answerer.session = &session;

  std::string_view rest = input;
  bool alive = true;
  while (!rest.empty()) {
    std::string_view now = rest.substr(0, chunk);
    rest.remove_prefix(now.size());
    bool before = !session.failed();
    alive = session.receive(now);
    if (!before) check(!alive);
    check(session.open_streams() <= settings.max_concurrent_streams);
    // Drained every time, as the connection's writer does; one round stays bounded by
    // what the input can ask for.
    std::string out = session.take_output(64 * 1024);
    check(out.size() <= 64 * 1024 + 16 * 1024 + 9);
    if (session.finished()) break;
  }
  (void)alive;
  return 0;
}
