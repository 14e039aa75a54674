#pragma once
// The short names by which the proxy knows each configured server: the endpoint
// "/mcp/{slug}" and the prefix "{slug}__" of its tools and prompts on the aggregate one.

#include <string>
#include <string_view>
#include <vector>

namespace proxy {

// Letters and digits of any script, lower-cased (full mapping), with one "-" for every
// run of anything else between them; "server" when nothing is left. Never empty.
std::string slugify(std::string_view name);

// One slug per name, in order, unique among them: the first name with a given base slug
// keeps it, later ones take "-2", "-3", … (skipping any slug already given out).
std::vector<std::string> assign_slugs(const std::vector<std::string>& names);

// The percent-decoded slug of a path "/mcp/{slug}" (one trailing "/" allowed), or the
// empty text when the path names none: another path, "/mcp/", or a slug holding "/".
// Bytes that are not UTF-8 after decoding become U+FFFD.
std::string slug_segment(std::string_view path);

}  // namespace proxy
