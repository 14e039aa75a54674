#include "proxy/handler/downstream_registry.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <sodium.h>

#include "rt/spawn.hpp"

namespace proxy::handler {

namespace asio = boost::asio;

namespace {

const char* list_changed_method(mcp::ListKind kind) {
  switch (kind) {
    case mcp::ListKind::Tools: return "notifications/tools/list_changed";
    case mcp::ListKind::Resources: return "notifications/resources/list_changed";
    case mcp::ListKind::Prompts: return "notifications/prompts/list_changed";
  }
  return "notifications/tools/list_changed";
}

const char* capability_key(mcp::DownstreamCapability capability) {
  switch (capability) {
    case mcp::DownstreamCapability::Sampling: return "sampling";
    case mcp::DownstreamCapability::Elicitation: return "elicitation";
    case mcp::DownstreamCapability::Roots: return "roots";
  }
  return "";
}

// Delivers one session's jobs in order, each once written, until the line closes or a send
// fails; after a failure the client gets nothing more.
asio::awaitable<void> deliver(rt::Receiver<LineItem> jobs, std::weak_ptr<mcpkit::Session> session,
                              std::shared_ptr<NotifyQueue::Depth> depth) {
  for (;;) {
    auto item = co_await jobs.recv();
    if (!item) co_return;
    depth->queued.fetch_sub(1);
    depth->bytes.fetch_sub(NotifyQueue::weight(*item));
    if (depth->failed.load()) co_return;
    if (auto* mark = std::get_if<DeliveredMark>(&*item)) {
      (void)mark->done.send(true);
      continue;
    }
    auto [method, params] = std::get<SharedJob>(*item)->notification();
    mcpkit::ServerPeer peer(mcpkit::Peer(session.lock()));
    if (!peer) co_return;
    auto sent = co_await peer.notify(std::move(method), std::move(params));
    if (!sent) {
      // Ending drops the receiving end, so every later job is refused at once.
      depth->failed = true;
      co_return;
    }
  }
}

// 128 random bits in hex: a token no other server can guess.
std::string random_token() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[2 * sizeof raw + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return std::string(hex);
}

}  // namespace

std::pair<std::string, json> NotifyJob::notification() const {
  struct Visit {
    std::pair<std::string, json> operator()(const ListChanged& j) const { return {list_changed_method(j.kind), json::object()}; }
    std::pair<std::string, json> operator()(const Progress& j) const { return {"notifications/progress", j.params}; }
    std::pair<std::string, json> operator()(const Logging& j) const { return {"notifications/message", j.params}; }
    std::pair<std::string, json> operator()(const ResourceUpdated& j) const {
      return {"notifications/resources/updated", j.params};
    }
  };
  return std::visit(Visit{}, job);
}

namespace {

// Texts by their size, every value a few bytes more, as nlohmann's values roughly hold them.
std::size_t json_bytes(const json& root) {
  constexpr std::size_t kPerValue = 16;
  std::size_t total = 0;
  std::vector<const json*> todo{&root};
  while (!todo.empty()) {
    const json* v = todo.back();
    todo.pop_back();
    total += kPerValue;
    if (v->is_string()) {
      total += v->get_ref<const json::string_t&>().size();
    } else if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        total += it.key().size() + kPerValue;
        todo.push_back(&it.value());
      }
    } else if (v->is_array()) {
      for (const json& e : *v) todo.push_back(&e);
    }
  }
  return total;
}

}  // namespace

std::size_t NotifyJob::held_bytes() const {
  struct Visit {
    std::size_t operator()(const ListChanged&) const { return 0; }
    std::size_t operator()(const Progress& j) const { return json_bytes(j.params); }
    std::size_t operator()(const Logging& j) const { return json_bytes(j.params); }
    std::size_t operator()(const ResourceUpdated& j) const { return json_bytes(j.params); }
  };
  return sizeof(NotifyJob) + std::visit(Visit{}, job);
}

std::size_t NotifyQueue::weight(const LineItem& item) {
  if (const auto* job = std::get_if<SharedJob>(&item)) return (*job)->held_bytes();
  return sizeof(DeliveredMark);
}

bool NotifyQueue::push(LineItem item) const {
  if (depth_->failed.load()) return false;
  const std::size_t bytes = weight(item);
  const bool too_many = depth_->queued.fetch_add(1) >= kNotifyQueueLimit;
  const bool too_large = depth_->bytes.fetch_add(bytes) + bytes > kNotifyQueueBytes;
  if (too_many || too_large) {
    // A client that lets this much pile up has stopped reading: it counts as a failed send.
    depth_->queued.fetch_sub(1);
    depth_->bytes.fetch_sub(bytes);
    depth_->failed = true;
    sender_.close();
    return false;
  }
  if (!sender_.send(std::move(item))) {
    depth_->queued.fetch_sub(1);
    depth_->bytes.fetch_sub(bytes);
    return false;
  }
  return true;
}

bool DownstreamSession::ended() const {
  auto s = session.lock();
  return !s || s->is_closed();
}

bool DownstreamSession::offers(mcp::DownstreamCapability capability) const {
  return capabilities.is_object() && capabilities.contains(capability_key(capability));
}

void DownstreamRegistry::drop_ended_locked(std::vector<DownstreamSession>& sessions) {
  std::erase_if(sessions, [](const DownstreamSession& s) { return s.ended(); });
}

std::uint64_t DownstreamRegistry::register_session(mcpkit::ServerPeer peer, std::string client_name, json capabilities) {
  const std::uint64_t seq = counter_.fetch_add(1) + 1;
  auto [tx, rx] = rt::unbounded_channel<LineItem>();
  auto depth = std::make_shared<NotifyQueue::Depth>();
  std::weak_ptr<mcpkit::Session> watched = peer.session();
  rt::spawn(executor_, deliver(std::move(rx), watched, depth));
  DownstreamSession session{watched, std::move(client_name), std::move(capabilities), seq,
                            NotifyQueue(std::move(tx), std::move(depth))};
  auto listed = sessions_.lock();
  if (listed->sessions.size() >= 2 * listed->after_sweep + 16) {
    drop_ended_locked(listed->sessions);
    listed->after_sweep = listed->sessions.size();
  }
  listed->sessions.push_back(std::move(session));
  return seq;
}

void DownstreamRegistry::enqueue(const NotifyJob& job) {
  auto listed = sessions_.lock();
  auto& sessions = listed->sessions;
  drop_ended_locked(sessions);
  const auto shared = std::make_shared<const NotifyJob>(job);
  for (auto& s : sessions) (void)s.queue.push(LineItem(shared));
}

std::optional<mcp::DownstreamPeer> DownstreamRegistry::latest_capable(mcp::DownstreamCapability capability) {
  auto listed = sessions_.lock();
  auto& sessions = listed->sessions;
  drop_ended_locked(sessions);
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    if (it->offers(capability)) return mcp::DownstreamPeer{it->peer(), it->client_name, it->seq};
  }
  return std::nullopt;
}

void DownstreamRegistry::prune(std::uint64_t seq) {
  auto listed = sessions_.lock();
  auto& sessions = listed->sessions;
  std::erase_if(sessions, [&](const DownstreamSession& s) { return s.seq == seq; });
}

std::vector<std::string> DownstreamRegistry::client_names() {
  auto listed = sessions_.lock();
  auto& sessions = listed->sessions;
  drop_ended_locked(sessions);
  std::vector<std::string> names;
  names.reserve(sessions.size());
  for (const auto& s : sessions) names.push_back(s.client_name);
  return names;
}

std::optional<std::string> DownstreamRegistry::newest_client_name() {
  auto listed = sessions_.lock();
  auto& sessions = listed->sessions;
  if (sessions.empty()) return std::nullopt;
  return sessions.back().client_name;
}

std::pair<std::size_t, bool> DownstreamRegistry::line_of(std::uint64_t seq) const {
  auto listed = sessions_.lock();
  auto& sessions = listed->sessions;
  for (const auto& s : sessions) {
    if (s.seq == seq) return {s.queue.queued(), s.queue.failed()};
  }
  return {0, false};
}

DownstreamRegistry::ProgressRoute::~ProgressRoute() {
  if (registry_) registry_->close_progress(token_);
}

DownstreamRegistry::ProgressRoute DownstreamRegistry::open_progress(const mcpkit::ServerPeer& peer, json client_token,
                                                                   std::string server_id) {
  std::string token = "zarvo-proxy-" + random_token();
  progress_.lock()->emplace(token, Route{peer.session(), std::move(client_token), std::move(server_id)});
  return ProgressRoute(this, std::move(token));
}

void DownstreamRegistry::close_progress(const std::string& token) { progress_.lock()->erase(token); }

DownstreamRegistry::CallRoute::~CallRoute() {
  if (registry_) registry_->close_call(key_);
}

DownstreamRegistry::CallRoute DownstreamRegistry::open_call(const mcpkit::ServerPeer& peer,
                                                           mcpkit::RequestId downstream_id,
                                                           const mcpkit::Session* upstream) {
  const std::uint64_t key = call_counter_.fetch_add(1) + 1;
  calls_.lock()->emplace(key, Call{peer.session().get(), std::move(downstream_id), upstream, std::nullopt});
  return CallRoute(this, key);
}

void DownstreamRegistry::CallRoute::sent_as(mcpkit::RequestId upstream_id) const {
  if (!registry_) return;
  auto calls = registry_->calls_.lock();
  if (auto it = calls->find(key_); it != calls->end()) it->second.upstream_id = std::move(upstream_id);
}

void DownstreamRegistry::close_call(std::uint64_t key) { calls_.lock()->erase(key); }

std::optional<mcpkit::RequestId> DownstreamRegistry::related_call(const mcpkit::Session* downstream,
                                                                  const mcp::RequestOrigin& origin) const {
  if (!downstream || !origin.upstream) return std::nullopt;
  auto calls = calls_.lock();
  if (origin.related) {
    for (const auto& [key, call] : *calls) {
      if (call.upstream == origin.upstream && call.upstream_id == origin.related) {
        // Another client's call: that client was not the one chosen to answer.
        if (call.downstream != downstream) return std::nullopt;
        return call.downstream_id;
      }
    }
    return std::nullopt;
  }
  // A request that came apart from any exchange of ours (a Streamable HTTP server's GET
  // stream) belongs to no call.
  if (!origin.shared_stream) return std::nullopt;
  // The call found is kept by address: g++ 12 takes a filled-in optional id here for one
  // that may be read uninitialised.
  const mcpkit::RequestId* only = nullptr;
  for (const auto& [key, call] : *calls) {
    if (call.upstream != origin.upstream || call.downstream != downstream) continue;
    // Two calls in flight: either may have asked, and guessing would show one call's
    // request on another's stream.
    if (only) return std::nullopt;
    only = &call.downstream_id;
  }
  if (!only) return std::nullopt;
  return *only;
}

std::optional<mcp::DownstreamPeer> DownstreamRegistry::latest_capable(mcp::DownstreamCapability capability,
                                                                     const mcp::RequestOrigin& origin) {
  auto chosen = latest_capable(capability);
  if (chosen) chosen->related = related_call(chosen->peer.session().get(), origin);
  return chosen;
}

void DownstreamRegistry::route_progress(const std::string& server_id, json params) {
  if (!params.is_object()) return;
  auto it = params.find("progressToken");
  if (it == params.end() || !it->is_string()) return;
  Route route;
  {
    auto routes = progress_.lock();
    auto found = routes->find(it->get_ref<const std::string&>());
    // Another server's token, even a right one, is not this server's to report on.
    if (found == routes->end() || found->second.server_id != server_id) return;
    route = found->second;
  }
  *it = std::move(route.client_token);
  auto listed = sessions_.lock();
  auto& sessions = listed->sessions;
  for (auto& s : sessions) {
    if (s.session.lock() == route.session) {
      (void)s.queue.push(LineItem(std::make_shared<const NotifyJob>(NotifyJob{NotifyJob::Progress{std::move(params)}})));
      return;
    }
  }
}

asio::awaitable<void> DownstreamRegistry::delivered(const mcpkit::ServerPeer& peer) {
  auto [done, reached] = rt::unbounded_channel<bool>();
  {
    // Dropped here unless the line took it, so a session without a line ends the wait.
    rt::Sender<bool> mark = std::move(done);
    auto listed = sessions_.lock();
    auto& sessions = listed->sessions;
    for (auto& s : sessions) {
      if (s.session.lock() == peer.session()) {
        (void)s.queue.push(LineItem(DeliveredMark{std::move(mark)}));
        break;
      }
    }
  }
  // A line that refused the mark, or a worker that ends first, drops it: the wait ends too.
  (void)co_await reached.recv();
}

}  // namespace proxy::handler
