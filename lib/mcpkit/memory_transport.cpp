/*
 * Joins two connections within one process through a pair of unbounded channels. Each end reads
 * its own inbox and writes to the other's, and both share the senders and a closed flag, so
 * closing either end closes both directions.
 */
#include "mcpkit/memory_transport.hpp"

#include <atomic>

#include "rt/channel.hpp"

namespace mcpkit {
namespace {

struct Shared {
  std::atomic<bool> closed{false};
  rt::Sender<Message> to_a, to_b;
};

class MemoryConnection : public Connection {
 public:
  MemoryConnection(std::shared_ptr<Shared> shared, rt::Receiver<Message> inbox, bool is_a)
      : shared_(std::move(shared)), inbox_(std::move(inbox)), is_a_(is_a) {}

  boost::asio::awaitable<std::optional<Message>> read() override {
    // Tested before the inbox, so messages still queued when either end closes are not delivered
    // by later reads.
    if (shared_->closed) co_return std::nullopt;
    co_return co_await inbox_.recv();
  }

  boost::asio::awaitable<rt::Result<void, std::string>> write(const Message& m) override {
    if (shared_->closed) co_return rt::err(std::string("transport closed"));
    // A round trip through the text form, so both sides see what a real peer would.
    auto copy = parse_message(serialize(m));
    // A message whose text does not parse back fails here, at the sender, and the peer sees
    // nothing of it.
    if (!copy) co_return rt::err(copy.error());
    auto& out = is_a_ ? shared_->to_b : shared_->to_a;
    if (!out.send(std::move(*copy))) co_return rt::err(std::string("transport closed"));
    co_return rt::Result<void, std::string>{};
  }

  boost::asio::awaitable<void> close() override {
    shared_->closed = true;
    shared_->to_a.close();
    shared_->to_b.close();
    co_return;
  }

 private:
  // Keeps both senders alive while either end exists, so destroying one end does not drop them;
  // close() is what shuts the channels.
  std::shared_ptr<Shared> shared_;
  rt::Receiver<Message> inbox_;
  bool is_a_;
};

}  // namespace

std::pair<std::unique_ptr<Connection>, std::unique_ptr<Connection>> memory_connection_pair() {
  auto shared = std::make_shared<Shared>();
  // Each sender is named after the end that receives: what goes into to_a comes out of a_inbox,
  // which the first connection of the pair reads.
  auto [to_a, a_inbox] = rt::unbounded_channel<Message>();
  auto [to_b, b_inbox] = rt::unbounded_channel<Message>();
  shared->to_a = std::move(to_a);
  shared->to_b = std::move(to_b);
  return {std::make_unique<MemoryConnection>(shared, std::move(a_inbox), true),
          std::make_unique<MemoryConnection>(shared, std::move(b_inbox), false)};
}

}  // namespace mcpkit
