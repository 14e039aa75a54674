#pragma once
// The embedded page: a table of Brotli-compressed assets by absolute path.

#include <span>
#include <string>
#include <string_view>

#include "rt/result.hpp"

namespace shell {

struct EmbeddedAsset {
  std::string_view path;
  std::string_view mime;
  std::string_view brotli;
};

struct AssetBundle {
  std::span<const EmbeddedAsset> assets;
  std::string_view index_script_source;  // "'sha256-…'" of the script "/index.html" loads
};

// Exact, byte-for-byte lookup; nothing is normalised or decoded.
const EmbeddedAsset* find_asset(const AssetBundle& bundle, std::string_view path);
rt::Result<std::string, std::string> decode_asset(const EmbeddedAsset& asset);

}  // namespace shell
