#include "mcpkit/stdio_transport.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

namespace mcpkit {
namespace {

namespace asio = boost::asio;

// Small reads keep idle connections small; a long line grows the buffer as it comes.
constexpr std::size_t kReadChunk = 4 * 1024;
// How much of a skipped line is shown; the rest may be anything, including secrets.
constexpr std::size_t kPreviewBytes = 80;

std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

void put_stderr(std::string text) {
  text += '\n';
  // One write, so the note does not interleave with the child's own stderr mid-line.
  std::string_view rest(text);
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string printable(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

rt::Result<std::unique_ptr<StdioTransport>, SpawnError> StdioTransport::start(const ChildProcess::Executor& executor,
                                                                              const ProcessSpec& launch) {
  // Everything that touches the child runs on this strand.
  Strand strand = asio::make_strand(executor);
  auto child = ChildProcess::spawn(strand, launch);
  if (!child) return rt::err(std::move(child).error());
  return std::unique_ptr<StdioTransport>(new StdioTransport(std::move(strand), std::move(*child)));
}

StdioTransport::StdioTransport(Strand strand, std::unique_ptr<ChildProcess> child)
    : strand_(std::move(strand)), child_(std::move(child)) {
  label_ = child_->program() + " (pid " + std::to_string(child_->pid()) + ")";
}

void StdioTransport::note_skipped(std::string_view line, const std::string& reason) const {
  std::string text = "mcpkit stdio: skipped a non-protocol line from " + label_ + " (" +
                     std::to_string(line.size()) + " bytes, " + reason + "): " +
                     printable(line.substr(0, kPreviewBytes));
  if (line.size() > kPreviewBytes) text += "...";
  put_stderr(std::move(text));
}

void StdioTransport::refuse_long_line() {
  put_stderr("mcpkit stdio: " + label_ + " sent a line longer than " + std::to_string(kMaxLineBytes) +
             " bytes; no longer reading from it");
  end_reading();
}

void StdioTransport::end_reading() {
  read_ended_ = true;
  lines_.clear();
  child_->close_stdout();
}

// The callers' coroutines may run on any thread; co_spawn moves each operation onto the
// strand and delivers the caller's cancellation there too.
asio::awaitable<std::optional<Message>> StdioTransport::read() {
  if (strand_.running_in_this_thread()) return read_here();
  return asio::co_spawn(strand_, read_here(), asio::use_awaitable);
}

asio::awaitable<rt::Result<void, std::string>> StdioTransport::write(const Message& message) {
  if (strand_.running_in_this_thread()) return write_here(serialize(message));
  return asio::co_spawn(strand_, write_here(serialize(message)), asio::use_awaitable);
}

asio::awaitable<void> StdioTransport::close() {
  if (strand_.running_in_this_thread()) return close_here();
  return asio::co_spawn(strand_, close_here(), asio::use_awaitable);
}

std::optional<asio::any_io_executor> StdioTransport::strand() const { return asio::any_io_executor(strand_); }

asio::awaitable<std::optional<Message>> StdioTransport::read_here() {
  for (;;) {
    if (closed_ || read_ended_) co_return std::nullopt;

    std::string_view line;
    LineBuffer::Next next = lines_.next(line);
    if (next == LineBuffer::Next::TooLong) {
      refuse_long_line();
      co_return std::nullopt;
    }
    if (next == LineBuffer::Next::Line) {
      if (line.empty()) continue;
      auto m = parse_message(line);
      if (m) co_return std::move(*m);
      note_skipped(line, m.error());
      continue;
    }

    auto room = lines_.prepare(kReadChunk);
    auto [ec, n] = co_await child_->stdout_pipe().async_read_some(asio::buffer(room.data(), room.size()),
                                                                  asio::as_tuple(asio::use_awaitable));
    lines_.commit(n);
    if (closed_) co_return std::nullopt;
    // Cancelled: what was buffered stays for the next read.
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec) {
      // A peer that exits right after its last message may leave out the final "\n".
      // The rest is within the limit: a longer one is refused before reading on.
      std::optional<Message> last;
      std::string_view rest = lines_.rest();
      if (!rest.empty()) {
        auto m = parse_message(rest);
        if (m) last = std::move(*m);
        else note_skipped(rest, m.error());
      }
      end_reading();
      co_return last;
    }
  }
}

asio::awaitable<rt::Result<void, std::string>> StdioTransport::write_here(std::string body) {
  using R = rt::Result<void, std::string>;
  if (closed_) co_return rt::err(std::string("transport closed"));
  std::string line;
  if (mid_line_) line += '\n';  // the torn line becomes one garbage line the peer skips
  line += body;
  line += '\n';
  auto [ec, n] =
      co_await asio::async_write(child_->stdin_pipe(), asio::buffer(line), asio::as_tuple(asio::use_awaitable));
  if (ec) {
    if (n > 0) mid_line_ = n < line.size();
    // close() closing stdin under a pending write is not the caller cancelling it.
    if (closed_) co_return rt::err(std::string("transport closed"));
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    co_return rt::err(error_text(ec));
  }
  mid_line_ = false;
  co_return R{};
}

asio::awaitable<void> StdioTransport::close_here() {
  if (!closed_) {
    closed_ = true;
    // A pending read() ends now; the pipe stays open until the child is gone, so its
    // last writes do not die of EPIPE while it shuts down.
    boost::system::error_code ignored;
    child_->stdout_pipe().cancel(ignored);
  }
  co_await child_->shutdown();
  child_->close_stdout();
  lines_.clear();
}

}  // namespace mcpkit
