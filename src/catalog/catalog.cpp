#include "catalog/catalog.hpp"

#include <set>

#include "jsonio/checked_walk.hpp"
#include "tokens/tokens.hpp"

namespace catalog {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

inline constexpr const char* kRepeatedCursor = "listing stopped: the server sent a page cursor it had sent before";

// A member that must be a text when present; null counts as absent.
enum class Field { Absent, Text, Wrong };
Field text_field(const json& record, const char* key, std::optional<std::string>& out) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return Field::Absent;
  if (!it->is_string()) return Field::Wrong;
  out = it->get<std::string>();
  return Field::Text;
}

bool required_text(const json& record, const char* key, std::string& out) {
  std::optional<std::string> v;
  if (text_field(record, key, v) != Field::Text) return false;
  out = std::move(*v);
  return true;
}

bool optional_text(const json& record, const char* key, std::optional<std::string>& out) {
  return text_field(record, key, out) != Field::Wrong;
}

// A declared prompt argument as JSON: "name" and, when given, "title", "description",
// "required". Nothing else of the record is taken over.
std::optional<json> prompt_argument(const json& record) {
  if (!record.is_object()) return std::nullopt;
  json out = json::object();
  std::string name;
  if (!required_text(record, "name", name)) return std::nullopt;
  out["name"] = std::move(name);
  for (const char* key : {"title", "description"}) {
    std::optional<std::string> v;
    if (!optional_text(record, key, v)) return std::nullopt;
    if (v) out[key] = std::move(*v);
  }
  if (auto it = record.find("required"); it != record.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    out["required"] = it->get<bool>();
  }
  return out;
}

std::uint64_t sum(const std::vector<CatalogItem>& items) {
  std::uint64_t total = 0;
  for (const auto& i : items) total += i.tokens;
  return total;
}

// Items of one kind in the server's order; a record that is not of the kind makes the
// whole page unreadable, as a typed client would find it.
template <class Make>
std::optional<std::vector<CatalogItem>> items_of(std::vector<json> records, Make make) {
  std::vector<CatalogItem> items;
  items.reserve(records.size());
  for (auto& r : records) {
    auto item = make(std::move(r));
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

void write_json(std::string& out, const CatalogItem& item) {
  auto text = [&](const char* key, const std::string& value) {
    out += ",\"";
    out += key;
    out += "\":";
    jsonio::append_json_string(out, value);
  };
  auto value = [&](const char* key, const json& v) {
    out += ",\"";
    out += key;
    out += "\":";
    out += jsonio::dump_compact(v);
  };
  out += "{\"name\":";
  jsonio::append_json_string(out, item.name);
  if (item.description) text("description", *item.description);
  out += ",\"tokens\":" + std::to_string(item.tokens);
  if (item.input_schema) value("inputSchema", *item.input_schema);
  if (item.uri) text("uri", *item.uri);
  if (item.mime_type) text("mimeType", *item.mime_type);
  if (item.uri_template) text("uriTemplate", *item.uri_template);
  if (item.arguments) value("arguments", *item.arguments);
  out += '}';
}

jsonio::JsonText write_json(const Catalog& c) {
  std::string out = "{";
  auto items = [&](const char* key, const std::vector<CatalogItem>& v) {
    out += '"';
    out += key;
    out += "\":[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      write_json(out, v[i]);
    }
    out += "],";
  };
  items("tools", c.tools);
  items("resources", c.resources);
  items("templates", c.templates);
  items("prompts", c.prompts);
  const auto& t = c.per_kind_tokens;
  out += "\"totalTokens\":" + std::to_string(c.total_tokens) + ",\"perKindTokens\":{\"tools\":" +
         std::to_string(t.tools) + ",\"resources\":" + std::to_string(t.resources) + ",\"templates\":" +
         std::to_string(t.templates) + ",\"prompts\":" + std::to_string(t.prompts) + "}";
  if (!c.warnings.empty()) {
    out += ",\"warnings\":[";
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
      if (i) out += ',';
      out += "{\"kind\":";
      jsonio::append_json_string(out, c.warnings[i].kind);
      out += ",\"message\":";
      jsonio::append_json_string(out, c.warnings[i].message);
      out += '}';
    }
    out += ']';
  }
  out += '}';
  return {std::move(out)};
}

rt::Result<KindResult, mcp::McpError> list_kind(ListOutcome outcome) {
  if (outcome) return KindResult{std::move(outcome->records), std::move(outcome->stopped)};
  const auto& e = outcome.error();
  if (const auto* rpc = e.rpc()) {
    if (rpc->code == -32601) return KindResult{};
    return KindResult{{}, e.display()};
  }
  if (std::holds_alternative<mcpkit::RequestError::UnexpectedResponse>(e.kind)) return KindResult{{}, e.display()};
  return rt::err(mcp::McpError::protocol(e.display()));
}

std::optional<CatalogItem> tool_item(json record) {
  if (!record.is_object()) return std::nullopt;
  CatalogItem item;
  if (!required_text(record, "name", item.name) || !optional_text(record, "description", item.description))
    return std::nullopt;
  auto schema = record.find("inputSchema");
  if (schema == record.end() || !schema->is_object()) return std::nullopt;
  item.input_schema = std::move(*schema);
  item.tokens = tokens::item_tokens(tokens::ItemKind::Tool, item.name, item.description, item.input_schema);
  return item;
}

namespace {

// Resources and templates differ only in the member that locates them.
std::optional<CatalogItem> located_item(json record, const char* locator, tokens::ItemKind kind,
                                        std::optional<std::string> CatalogItem::*field) {
  if (!record.is_object()) return std::nullopt;
  CatalogItem item;
  std::string where;
  if (!required_text(record, locator, where) || !required_text(record, "name", item.name) ||
      !optional_text(record, "description", item.description) || !optional_text(record, "mimeType", item.mime_type))
    return std::nullopt;
  std::optional<json> extra = json(where);
  item.*field = std::move(where);
  item.tokens = tokens::item_tokens(kind, item.name, item.description, extra);
  return item;
}

}  // namespace

std::optional<CatalogItem> resource_item(json record) {
  return located_item(std::move(record), "uri", tokens::ItemKind::Resource, &CatalogItem::uri);
}

std::optional<CatalogItem> template_item(json record) {
  return located_item(std::move(record), "uriTemplate", tokens::ItemKind::Template, &CatalogItem::uri_template);
}

std::optional<CatalogItem> prompt_item(json record) {
  if (!record.is_object()) return std::nullopt;
  CatalogItem item;
  if (!required_text(record, "name", item.name) || !optional_text(record, "description", item.description))
    return std::nullopt;
  if (auto args = record.find("arguments"); args != record.end() && !args->is_null()) {
    if (!args->is_array()) return std::nullopt;
    json list = json::array();
    for (const auto& a : *args) {
      auto arg = prompt_argument(a);
      if (!arg) return std::nullopt;
      list.push_back(std::move(*arg));
    }
    item.arguments = std::move(list);
  }
  item.tokens = tokens::item_tokens(tokens::ItemKind::Prompt, item.name, item.description, item.arguments);
  return item;
}

namespace {

// The paging rules of both listings: at most `max_pages` pages, and a server that hands out
// a cursor twice, which would have us list forever, ends the listing. Either way what came
// so far is kept and `stopped` says why.
class Pager {
 public:
  explicit Pager(std::size_t max_pages) : max_pages_(max_pages) {}

  // Whether another page may be asked for.
  bool another(std::optional<std::string>& stopped) {
    if (pages_ == max_pages_) {
      stopped = "listing stopped after " + std::to_string(max_pages_) + " pages";
      return false;
    }
    ++pages_;
    return true;
  }
  // Takes the cursor of the next page; false when it came before.
  bool follow(std::string next, std::optional<std::string>& stopped) {
    if (!seen_.insert(next).second) {
      stopped = kRepeatedCursor;
      return false;
    }
    cursor_ = std::move(next);
    return true;
  }
  const std::optional<std::string>& cursor() const { return cursor_; }

 private:
  std::size_t max_pages_;
  std::size_t pages_ = 0;
  std::optional<std::string> cursor_;
  std::set<std::string> seen_;
};

}  // namespace

awaitable<ListOutcome> list_all(mcpkit::ClientPeer peer, std::string method, std::string key, std::size_t max_pages) {
  Listing listing;
  Pager pager(max_pages);
  while (pager.another(listing.stopped)) {
    auto r = co_await peer.list_page(method, key, pager.cursor());
    if (!r) co_return rt::err(std::move(r).error());
    auto& items = (*r)[key];
    for (auto& item : items) listing.records.push_back(std::move(item));
    auto next = r->find("nextCursor");
    if (next == r->end() || next->is_null()) break;
    if (!next->is_string()) co_return rt::err(mcpkit::RequestError::unexpected());
    if (!pager.follow(next->get<std::string>(), listing.stopped)) break;
  }
  co_return listing;
}

awaitable<TextListOutcome> list_all_text(mcpkit::ClientPeer peer, std::string method, std::string key,
                                         std::size_t max_pages) {
  TextListing listing;
  Pager pager(max_pages);
  while (pager.another(listing.stopped)) {
    auto r = co_await peer.list_page_text(method, key, pager.cursor());
    if (!r) co_return rt::err(std::move(r).error());
    listing.records.insert(listing.records.end(), r->items.begin(), r->items.end());
    const std::string_view next = r->next_cursor;
    listing.pages.push_back(std::move(r->page));
    if (next.empty() || next == "null") break;
    if (next.front() != '"') co_return rt::err(mcpkit::RequestError::unexpected());
    if (!pager.follow(jsonio::decoded_string(next), listing.stopped)) break;
  }
  co_return listing;
}

awaitable<rt::Result<Catalog, mcp::McpError>> fetch(mcpkit::ClientPeer peer) {
  struct Kind {
    const char* name;
    const char* method;
    const char* key;
    std::optional<CatalogItem> (*make)(json);
    std::vector<CatalogItem> Catalog::*items;
  };
  static const Kind kinds[] = {
      {"tools", "tools/list", "tools", tool_item, &Catalog::tools},
      {"resources", "resources/list", "resources", resource_item, &Catalog::resources},
      {"templates", "resources/templates/list", "resourceTemplates", template_item, &Catalog::templates},
      {"prompts", "prompts/list", "prompts", prompt_item, &Catalog::prompts},
  };
  Catalog c;
  for (const Kind& kind : kinds) {
    auto outcome = co_await list_all(peer, kind.method, kind.key);
    auto classified = list_kind(std::move(outcome));
    if (!classified) co_return rt::err(std::move(classified).error());
    auto items = items_of(std::move(classified->records), kind.make);
    std::optional<std::string> warning = std::move(classified->warning);
    if (!items) {
      items.emplace();
      warning = mcpkit::RequestError::unexpected().display();
    }
    if (warning) c.warnings.push_back(CatalogWarning{kind.name, std::move(*warning)});
    c.*kind.items = std::move(*items);
  }
  c.per_kind_tokens = {sum(c.tools), sum(c.resources), sum(c.templates), sum(c.prompts)};
  c.total_tokens = c.per_kind_tokens.tools + c.per_kind_tokens.resources + c.per_kind_tokens.templates +
                   c.per_kind_tokens.prompts;
  co_return c;
}

awaitable<rt::Result<Catalog, mcp::McpError>> fetch_server(mcp::McpManager manager, std::string server_id) {
  auto peer = co_await manager.peer(server_id);
  if (!peer) co_return rt::err(std::move(peer).error());
  auto c = co_await fetch(std::move(*peer));
  if (c) manager.note_synced(server_id);
  co_return c;
}

awaitable<rt::Result<json, mcp::McpError>> get_prompt(mcpkit::ClientPeer peer, std::string name,
                                                      std::optional<json> arguments) {
  json params = json::object({{"name", std::move(name)}});
  if (arguments) params["arguments"] = std::move(*arguments);
  auto r = co_await peer.get_prompt(std::move(params));
  if (!r) co_return rt::err(mcp::McpError::protocol(r.error().display()));
  co_return std::move(*r);
}

awaitable<rt::Result<json, mcp::McpError>> get_server_prompt(mcp::McpManager manager, std::string server_id,
                                                             std::string name, std::optional<json> arguments) {
  auto peer = co_await manager.peer(server_id);
  if (!peer) co_return rt::err(std::move(peer).error());
  co_return co_await get_prompt(std::move(*peer), std::move(name), std::move(arguments));
}

}  // namespace catalog
