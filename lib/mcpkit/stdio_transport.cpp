#include "mcpkit/stdio_transport.hpp"

#include <unistd.h>

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "rt/os_error.hpp"

namespace mcpkit {
namespace {

namespace asio = boost::asio;

// Small reads keep idle connections small; a long line grows the buffer as it comes.
constexpr std::size_t kReadChunk = 4 * 1024;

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
  // Our ends only (the child's have file descriptions of their own): a direct read or
  // write then returns at once when the pipe is empty or full, instead of blocking a worker.
  boost::system::error_code ignored;
  child_->stdin_pipe().non_blocking(true, ignored);
  child_->stdout_pipe().non_blocking(true, ignored);
}

// Only the length: what a server prints may be anything, a token it was given included.
void StdioTransport::note_skipped(std::string_view line, const std::string& reason) const {
  put_stderr("mcpkit stdio: skipped a non-protocol line from " + label_ + " (" + std::to_string(line.size()) +
             " bytes, " + reason + ")");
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
// strand and delivers the caller's cancellation there too. A coroutine of the strand itself
// goes straight on. Asked of the awaiting coroutine, not of the thread: a coroutine of
// another strand may be resumed inside this one (asio::dispatch), and its own later
// resumptions would then leave the strand.
bool StdioTransport::on_strand(const asio::any_io_executor& ex) const { return ex == asio::any_io_executor(strand_); }

asio::awaitable<std::optional<Message>> StdioTransport::read() {
  auto ex = co_await asio::this_coro::executor;
  if (on_strand(ex)) co_return co_await read_here();
  auto op = asio::co_spawn(strand_, read_here(), asio::use_awaitable);
  co_return co_await std::move(op);
}

asio::awaitable<rt::Result<void, std::string>> StdioTransport::write(const Message& message) {
  std::string line = serialize(message);
  line += '\n';
  auto ex = co_await asio::this_coro::executor;
  rt::Result<void, Unsent> written;
  if (on_strand(ex)) {
    written = co_await write_here(std::move(line));
  } else {
    auto op = asio::co_spawn(strand_, write_here(std::move(line)), asio::use_awaitable);
    written = co_await std::move(op);
  }
  if (!written) co_return rt::err(std::move(written).error().error);
  co_return rt::Result<void, std::string>{};
}

asio::awaitable<rt::Result<void, StdioTransport::Unsent>> StdioTransport::write_all(
    const std::vector<Message>& messages) {
  std::string lines;
  for (const auto& m : messages) {
    lines += serialize(m);
    lines += '\n';
  }
  auto ex = co_await asio::this_coro::executor;
  if (on_strand(ex)) co_return co_await write_here(std::move(lines));
  auto op = asio::co_spawn(strand_, write_here(std::move(lines)), asio::use_awaitable);
  co_return co_await std::move(op);
}

asio::awaitable<void> StdioTransport::close() {
  auto ex = co_await asio::this_coro::executor;
  if (on_strand(ex)) {
    co_await close_here();
    co_return;
  }
  auto op = asio::co_spawn(strand_, close_here(), asio::use_awaitable);
  co_await std::move(op);
}

std::optional<asio::any_io_executor> StdioTransport::strand() const { return asio::any_io_executor(strand_); }

std::optional<std::string> StdioTransport::process_exit() const {
  const auto& status = child_->exit_status();
  if (!status) return std::nullopt;
  return status->describe();
}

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
      // A large answer keeps its result as text, which shares this copy of the line.
      auto m = line.size() < kResultTextBytes ? parse_message(line)
                                              : parse_message_keeping_result(std::make_shared<const std::string>(line));
      if (m) co_return std::move(*m);
      note_skipped(line, m.error());
      continue;
    }

    auto room = lines_.prepare(kReadChunk);
    auto buffer = asio::buffer(room.data(), room.size());
    // What is there already is taken at once: asio would hand a read it finds ready to
    // the queue, and wake another thread to finish it.
    boost::system::error_code ec;
    std::size_t n = child_->stdout_pipe().read_some(buffer, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      auto [waited_ec, waited_n] =
          co_await child_->stdout_pipe().async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
      ec = waited_ec;
      n = waited_n;
    }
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

asio::awaitable<rt::Result<void, StdioTransport::Unsent>> StdioTransport::write_here(std::string lines) {
  using R = rt::Result<void, Unsent>;
  if (closed_) co_return rt::err(Unsent{0, "transport closed"});
  const bool ends_torn_line = mid_line_;
  std::string text;
  if (ends_torn_line) {
    text += '\n';  // the torn line becomes one garbage line the peer skips
    text += lines;
  } else {
    text = std::move(lines);
  }
  // A line usually fits in the pipe at once: written here, it needs no trip through the
  // reactor, whose completion would wake another thread.
  boost::system::error_code ec;
  std::size_t n = child_->stdin_pipe().write_some(asio::buffer(text), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
  if (!ec && n < text.size()) {
    auto rest = asio::buffer(text) + n;
    auto [more_ec, more] =
        co_await asio::async_write(child_->stdin_pipe(), rest, asio::as_tuple(asio::use_awaitable));
    ec = more_ec;
    n += more;
  }
  if (ec) {
    if (n > 0) mid_line_ = n < text.size();
    auto whole = static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), '\n'));
    if (ends_torn_line && whole > 0) --whole;
    // close() closing stdin under a pending write is not the caller cancelling it.
    if (closed_) co_return rt::err(Unsent{whole, "transport closed"});
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    co_return rt::err(Unsent{whole, rt::os_error_text(ec)});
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
