/*
 * Connects one upstream server with the front end and the proxy's downstream clients. Catalog and
 * progress notifications are emitted as events and then offered to the bridge, while log messages
 * and resource updates go to the bridge alone. Requests for roots, sampling or elicitation run
 * through passthrough, which has the bridge choose a capable client, sends, and records the flow;
 * when it yields nothing, handle_request gives a fallback. Without a bridge the events still go
 * out and those requests get their fallbacks.
 */
#include "mcp/zarvo_client.hpp"

#include "mcp/service_error.hpp"
#include "mcpkit/bounded_text.hpp"
#include "mcpkit/capped_json.hpp"

namespace mcp {

namespace asio = boost::asio;
using asio::awaitable;
using mcpkit::json;

// The copy is made under the lock and outlives it, so callers use the bridge unlocked and it stays
// alive if another is installed meanwhile.
std::shared_ptr<ProxyBridge> ZarvoClient::bridge() const { return *inner_->bridge.lock(); }

void ZarvoClient::catalog_changed(const char* kind, ListKind list) {
  inner_->emit(CatalogChangedEvent{server_id_, kind});
  if (auto b = bridge()) b->forward_list_changed(list);
}

void ZarvoClient::progress_notified(const json& params) {
  if (!params.is_object()) return;
  // A missing token becomes JSON null and so the text "null"; a number such as 7 becomes "7", so
  // the lookups below can go by text.
  const json& token = params.value("progressToken", json());
  std::string token_text = token.is_string() ? token.get<std::string>() : token.dump();
  // Only the event gets the shortened token; the run lookups below need the full text, since a cut
  // one would not match its key.
  ProgressEvent e{server_id_, mcpkit::bounded_text(token_text, kProgressTokenBytes), 0, std::nullopt, std::nullopt};
  if (auto p = params.find("progress"); p != params.end() && p->is_number()) e.progress = p->get<double>();
  if (auto t = params.find("total"); t != params.end() && t->is_number()) e.total = t->get<double>();
  if (auto m = params.find("message"); m != params.end() && m->is_string()) e.message = mcpkit::bounded_text(m->get_ref<const std::string&>(), kProgressMessageBytes);
  inner_->emit(std::move(e));
  // The user's own tool runs report only to the front end, never to the proxy's clients.
  if (inner_->runs.lock()->count(token_text)) return;
  // A tool run enters run_tokens before its request is sent and runs only afterwards, so progress
  // arriving in between is caught here.
  if (inner_->run_tokens.lock()->count(token_text)) return;
  if (auto b = bridge()) b->forward_progress(server_id_, params);
}

awaitable<void> ZarvoClient::handle_notification(const mcpkit::Notification& n, mcpkit::Peer) {
  const json params = n.params.value_or(json::object());
  if (n.method == "notifications/tools/list_changed") catalog_changed("tools", ListKind::Tools);
  else if (n.method == "notifications/prompts/list_changed") catalog_changed("prompts", ListKind::Prompts);
  else if (n.method == "notifications/resources/list_changed") catalog_changed("resources", ListKind::Resources);
  else if (n.method == "notifications/progress") progress_notified(params);
  else if (n.method == "notifications/message") {
    if (auto b = bridge()) b->forward_logging(params);
  } else if (n.method == "notifications/resources/updated") {
    if (auto b = bridge()) b->forward_resource_updated(params);
  }
  // Nothing above awaits, so this statement is what makes the function a coroutine.
  co_return;
}

awaitable<std::optional<rt::Result<json, mcpkit::ErrorObject>>> ZarvoClient::passthrough(std::string method,
                                                                                       mcpkit::CappedJson shown,
                                                                                       DownstreamCapability capability,
                                                                                       SendToDownstream send,
                                                                                       RequestOrigin origin) {
  auto b = bridge();
  if (!b) co_return std::nullopt;
  // Only a transport failure leads to another try; a result or any other error ends the loop.
  // After kMaxTries failures the caller gets nothing, the same as with no capable client.
  for (int attempt = 1; attempt <= kMaxTries; ++attempt) {
    auto chosen = b->latest_capable(capability, origin);
    if (!chosen) co_return std::nullopt;
    auto started = std::chrono::steady_clock::now();
    auto outcome = co_await send(*chosen);
    // Counts the current try alone: if one client's transport fails after 300 ms and the next
    // answers in 40 ms, the flow records 40.
    auto duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    if (outcome) {
      // Rendered before the result is moved out below; the cap applies to the flow's text, and the
      // server gets the whole result.
      mcpkit::CappedJson answer = mcpkit::capped_pretty_json(*outcome, kPassthroughTextBytes);
      b->record_passthrough_flow({server_id_, chosen->client_name, method, shown.kept, std::move(answer.kept),
                                  shown.beyond, answer.beyond, duration_ms, 200});
      co_return rt::Result<json, mcpkit::ErrorObject>(std::move(*outcome));
    }
    // The failed session is pruned before latest_capable is asked again, and this try leaves no
    // flow record.
    if (outcome.error().is_transport_failure()) {
      b->prune_session(chosen->seq);
      continue;
    }
    auto [status, error] = service_error_status(outcome.error());
    mcpkit::CappedJson answer = mcpkit::capped_pretty_json(json{{"error", error.message}}, kPassthroughTextBytes);
    b->record_passthrough_flow({server_id_, chosen->client_name, method, shown.kept, std::move(answer.kept),
                                shown.beyond, answer.beyond, duration_ms, status});
    co_return rt::Result<json, mcpkit::ErrorObject>(rt::err(std::move(error)));
  }
  co_return std::nullopt;
}

awaitable<rt::Result<json, mcpkit::ErrorObject>> ZarvoClient::handle_request(const mcpkit::Request& r, mcpkit::Peer peer) {
  // Held once however many downstream clients are tried.
  auto params = std::make_shared<const std::optional<json>>(r.params);
  auto relay_with_params = [params, method = r.method](const DownstreamPeer& d) {
    return d.peer.request_related(method, *params, d.related);
  };
  // The forwarded call the request belongs to goes with it, so its client gets the request
  // on that call's own stream.
  RequestOrigin origin{peer.session().get(), r.related, shared_stream_};
  // Arguments are named first (the awaiting rule in rt/runtime.hpp).
  std::string method = r.method;
  if (method == "roots/list") {
    mcpkit::CappedJson shown{"{}", 0};
    SendToDownstream ask = [](const DownstreamPeer& d) {
      return d.peer.request_related("roots/list", std::nullopt, d.related);
    };
    auto out = co_await passthrough(method, shown, DownstreamCapability::Roots, ask, origin);
    if (out) co_return std::move(*out);
    json none = {{"roots", json::array()}};
    co_return none;
  }
  if (method == "sampling/createMessage" || method == "elicitation/create") {
    bool sampling = method == "sampling/createMessage";
    // Rendered only as far as the flow keeps it: a huge request makes no huge text.
    mcpkit::CappedJson shown = *params ? mcpkit::capped_pretty_json(**params, kPassthroughTextBytes)
                                       : mcpkit::CappedJson{"{}", 0};
    // Sampling goes through the role's call, which checks a request for tools first.
    auto create_message = [params](const DownstreamPeer& d) { return d.peer.create_message(*params, d.related); };
    // The two lambdas have different types, so both are wrapped to give the conditional one type.
    SendToDownstream ask = sampling ? SendToDownstream(create_message) : SendToDownstream(relay_with_params);
    auto out = co_await passthrough(method, shown,
                                    sampling ? DownstreamCapability::Sampling : DownstreamCapability::Elicitation, ask,
                                    origin);
    if (out) co_return std::move(*out);
    // Elicitation has a regular answer for refusal, "decline"; sampling falls back to a
    // method-not-found error.
    if (sampling) co_return rt::err(mcpkit::ErrorObject{mcpkit::kMethodNotFound, "sampling/createMessage", std::nullopt});
    json decline = {{"action", "decline"}};
    co_return decline;
  }
  co_return co_await Handler::handle_request(r, peer);
}

}  // namespace mcp
