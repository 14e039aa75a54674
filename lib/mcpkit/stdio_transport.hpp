#pragma once
// A connection to a server run as a child process: one JSON-RPC message per line on the
// child's stdin and stdout, the child's stderr left on ours. Lines end in "\n" (a "\r"
// before it is dropped); empty lines and lines that are not JSON-RPC messages are skipped
// with a note on stderr. A line longer than kMaxLineBytes ends the reading side.
// read(), write(), write_all() and close() may be awaited from any thread: they run on the
// transport's own strand, which also owns the child.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "mcpkit/child_process.hpp"
#include "mcpkit/connection.hpp"
#include "mcpkit/line_buffer.hpp"

namespace mcpkit {

class StdioTransport : public Connection {
 public:
  // The most a line may hold, not counting its "\n".
  static constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

  static rt::Result<std::unique_ptr<StdioTransport>, SpawnError> start(const ChildProcess::Executor& executor,
                                                                       const ProcessSpec& launch);

  // A cancelled read throws operation_aborted and loses nothing that was buffered.
  boost::asio::awaitable<std::optional<Message>> read() override;
  // Errors are the OS text ("Broken pipe (os error 32)") or "transport closed". Like
  // read(), a cancelled write throws operation_aborted; if it left part of the line in
  // the pipe, the next write ends that line first so the framing survives.
  boost::asio::awaitable<rt::Result<void, std::string>> write(const Message& message) override;
  // All the lines in one write; a failure or cancellation leaves the framing as write() does.
  boost::asio::awaitable<rt::Result<void, Unsent>> write_all(const std::vector<Message>& messages) override;
  // Shuts the child down (see ChildProcess::shutdown) and reaps it.
  boost::asio::awaitable<void> close() override;
  std::optional<boost::asio::any_io_executor> strand() const override;
  std::optional<std::string> process_exit() const override;

  // Only while no operation runs.
  ChildProcess& child() { return *child_; }

 private:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;
  StdioTransport(Strand strand, std::unique_ptr<ChildProcess> child);
  // Whether a coroutine of `ex` runs on the strand.
  bool on_strand(const boost::asio::any_io_executor& ex) const;
  boost::asio::awaitable<std::optional<Message>> read_here();
  // `lines`: whole lines, each ending in "\n". Unsent::sent counts the lines written whole.
  boost::asio::awaitable<rt::Result<void, Unsent>> write_here(std::string lines);
  boost::asio::awaitable<void> close_here();

  // Ends the reading side; the child then gets EPIPE instead of blocking on a full pipe.
  void end_reading();
  void refuse_long_line();
  void note_skipped(std::string_view line, const std::string& reason) const;

  Strand strand_;
  std::unique_ptr<ChildProcess> child_;
  std::string label_;       // the program, for the notes on stderr
  LineBuffer lines_{kMaxLineBytes};
  bool read_ended_ = false;
  bool closed_ = false;
  // A cancelled write left part of a line in the pipe; the next write ends it first.
  bool mid_line_ = false;
};

}  // namespace mcpkit
