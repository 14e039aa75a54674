#pragma once
// The text a catalog item is counted as, composed by a fixed rule per kind.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tokens {

enum class ItemKind { Tool, Resource, Template, Prompt };

// `extra` is what the catalog has besides name and description: a tool's input schema, a
// resource's URI or a template's URI template (JSON strings), a prompt's declared
// arguments (a JSON array; absent when it declares none).
//
// Resource and Template: the lines extra (a string's own text, any other value as compact
// JSON), name, description (each when present), joined by line feeds.
// Tool and Prompt: the compact JSON object {"arguments" (prompt), "description",
// "inputSchema" (tool), "name"}, every object's keys in byte order at every depth; when
// the object cannot be written (a string in it is not UTF-8), the name alone.
std::string item_text(ItemKind kind, std::string_view name, const std::optional<std::string>& description,
                      const std::optional<nlohmann::json>& extra);

}  // namespace tokens
