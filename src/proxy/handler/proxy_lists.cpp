// The four list requests: on "/mcp" every connected server is asked at once and the answers
// merged in route order (tools and prompts renamed "{slug}__{name}"); on "/mcp/{slug}" the
// one server is asked. Every page is fetched, the client's cursor is ignored, and the
// answer carries no "nextCursor".

#include <memory>

#include "catalog/catalog.hpp"
#include "proxy/handler/merged_list.hpp"
#include "proxy/handler/proxy_handler.hpp"
#include "rt/spawn.hpp"

namespace proxy::handler {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// Aborts the listings still running when the request's task goes away early.
struct AbortAll {
  std::vector<rt::AbortHandle> tasks;
  ~AbortAll() {
    for (auto& t : tasks) t.abort();
  }
};

}  // namespace

awaitable<Answer> ProxyHandler::list(const ListKind& kind, json params, RequestContext context) const {
  Flow f = flow(context, kind.method, params);
  const std::string method = kind.method;
  const std::string key = kind.key;

  if (server_id_) {
    auto peer = co_await own_peer(*server_id_);
    if (!peer) co_return rt::err(std::move(f).fail(500, std::move(peer).error()));
    Upstream all_pages = [method, key](const mcpkit::ClientPeer& p) -> awaitable<mcpkit::RequestOutcome> {
      auto listed = co_await catalog::list_all(p, method, key);
      if (!listed) co_return rt::err(std::move(listed).error());
      json result = {{key, std::move(listed->records)}};
      co_return result;
    };
    co_return co_await forward(std::move(f), std::move(*peer), std::move(all_pages));
  }

  auto pairs = co_await connected_peers();
  f.mark_upstream();
  // One slot per server, filled by its own task; all run at once and are awaited together.
  // The items stay the servers' text, never built.
  auto outcomes = std::make_shared<std::vector<std::optional<catalog::TextListOutcome>>>(pairs.size());
  auto executor = co_await asio::this_coro::executor;
  AbortAll running;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    running.tasks.push_back(rt::spawn(executor, [outcomes, i, peer = pairs[i].peer, method, key]() -> awaitable<void> {
      auto listed = co_await catalog::list_all_text(peer, method, key);
      (*outcomes)[i] = std::move(listed);
    }));
  }
  for (auto& task : running.tasks) (void)co_await task.join();

  std::vector<ListedServer> listed;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto& outcome = (*outcomes)[i];
    if (!outcome || !*outcome) continue;  // a failing server is left out, silently
    listed.push_back(ListedServer{pairs[i].route.slug, &**outcome});
  }
  auto text = std::make_shared<const std::string>(merged_list_text(key, listed, kind.prefixed));
  listed.clear();
  outcomes->clear();
  // Made of checked items, one level deeper than they sat in their pages at most.
  auto answer = mcpkit::RawJson::joined(std::move(text));
  std::move(f).ok(answer);
  if (context.answer_text) {
    *context.answer_text = std::move(answer);
    co_return json();
  }
  co_return answer.value();
}

awaitable<Answer> ProxyHandler::list_tools(json params, RequestContext context) {
  static const ListKind kind{"tools/list", "tools", true};
  co_return co_await list(kind, std::move(params), std::move(context));
}

awaitable<Answer> ProxyHandler::list_prompts(json params, RequestContext context) {
  static const ListKind kind{"prompts/list", "prompts", true};
  co_return co_await list(kind, std::move(params), std::move(context));
}

awaitable<Answer> ProxyHandler::list_resources(json params, RequestContext context) {
  static const ListKind kind{"resources/list", "resources", false};
  co_return co_await list(kind, std::move(params), std::move(context));
}

awaitable<Answer> ProxyHandler::list_resource_templates(json params, RequestContext context) {
  static const ListKind kind{"resources/templates/list", "resourceTemplates", false};
  co_return co_await list(kind, std::move(params), std::move(context));
}

}  // namespace proxy::handler
