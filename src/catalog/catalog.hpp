#pragma once
// A connected server's whole catalog: every page of its tools, resources, resource
// templates and prompts, each item with its token estimate, the sums per kind and in
// total, and a warning for each kind the server failed to list. Nothing is cached: each
// fetch asks the server again.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "jsonio/write.hpp"
#include "mcp/manager.hpp"
#include "mcp/mcp_error.hpp"
#include "mcpkit/client.hpp"

namespace catalog {

using mcpkit::json;

struct CatalogItem {
  std::string name;
  std::optional<std::string> description;
  std::uint64_t tokens = 0;
  std::optional<json> input_schema;  // tools
  std::optional<std::string> uri;    // resources
  std::optional<std::string> mime_type;
  std::optional<std::string> uri_template;  // resource templates
  std::optional<json> arguments;            // prompts that declare an argument list
};

struct CatalogWarning {
  std::string kind;  // "tools", "resources", "templates" or "prompts"
  std::string message;
};

struct PerKindTokens {
  std::uint64_t tools = 0;
  std::uint64_t resources = 0;
  std::uint64_t templates = 0;
  std::uint64_t prompts = 0;
};

struct Catalog {
  std::vector<CatalogItem> tools;
  std::vector<CatalogItem> resources;
  std::vector<CatalogItem> templates;
  std::vector<CatalogItem> prompts;
  std::uint64_t total_tokens = 0;
  PerKindTokens per_kind_tokens;
  std::vector<CatalogWarning> warnings;
};

// The reply's JSON text: members in declared order, absent optional ones left out, no
// "warnings" when there are none, objects from the server with their keys sorted. Written
// straight to text: a catalog of a thousand tools is written in about a millisecond,
// where building it as a value first takes many.
void write_json(std::string& out, const CatalogItem& item);
jsonio::JsonText write_json(const Catalog& catalog);

// What one kind's listing gave: its raw records, or why it stopped.
struct Listing {
  std::vector<json> records;
  // Set when the listing was cut short on purpose (a repeated cursor, too many pages):
  // the records gathered so far are kept and this is the kind's warning.
  std::optional<std::string> stopped;
};
using ListOutcome = rt::Result<Listing, mcpkit::RequestError>;

// The items and optional warning of one kind, or the fatal error that fails the fetch:
// -32601 is an empty kind, another error answer or a result of the wrong kind a warning,
// a transport failure, cancellation or time-out fatal.
struct KindResult {
  std::vector<json> records;
  std::optional<std::string> warning;
};
rt::Result<KindResult, mcp::McpError> list_kind(ListOutcome outcome);

// One MCP record into an item with its tokens; nullopt when the record is not one of
// that kind (a missing name, a schema that is no object, ...).
std::optional<CatalogItem> tool_item(json record);
std::optional<CatalogItem> resource_item(json record);
std::optional<CatalogItem> template_item(json record);
std::optional<CatalogItem> prompt_item(json record);

// Every page of one list method ("tools/list" with key "tools", ...). Stops when a cursor
// comes back a second time or after `max_pages`, keeping what it has.
inline constexpr std::size_t kMaxPages = 1000;
boost::asio::awaitable<ListOutcome> list_all(mcpkit::ClientPeer peer, std::string method, std::string key,
                                             std::size_t max_pages = kMaxPages);

// list_all with the records kept as the servers wrote them (each a span of a page's
// checked text, held by `pages`), for a caller that passes them on without building them.
struct TextListing {
  std::vector<mcpkit::RawJson> pages;
  std::vector<mcpkit::ListItemText> records;
  std::optional<std::string> stopped;
};
using TextListOutcome = rt::Result<TextListing, mcpkit::RequestError>;
boost::asio::awaitable<TextListOutcome> list_all_text(mcpkit::ClientPeer peer, std::string method, std::string key,
                                                      std::size_t max_pages = kMaxPages);

// The four kinds in order, one after another.
boost::asio::awaitable<rt::Result<Catalog, mcp::McpError>> fetch(mcpkit::ClientPeer peer);

// The live session of `server_id`, then fetch; the manager holds no lock meanwhile.
boost::asio::awaitable<rt::Result<Catalog, mcp::McpError>> fetch_server(mcp::McpManager manager,
                                                                        std::string server_id);

// "prompts/get" with the arguments exactly as given (any JSON types).
boost::asio::awaitable<rt::Result<json, mcp::McpError>> get_prompt(mcpkit::ClientPeer peer, std::string name,
                                                                   std::optional<json> arguments);
boost::asio::awaitable<rt::Result<json, mcp::McpError>> get_server_prompt(mcp::McpManager manager,
                                                                          std::string server_id, std::string name,
                                                                          std::optional<json> arguments);

}  // namespace catalog
