#pragma once
// The front end's files as the program carries them: each one Brotli-compressed in the
// program image, named by its absolute path. The tables are built at compile time and
// never change, so lookups need no locking.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "rt/result.hpp"

namespace shell {

struct EmbeddedAsset {
  std::string_view path;    // absolute: "/index.html", "/assets/index-XXXX.js"
  std::string_view mime;    // the Content-Type it is served with
  std::string_view brotli;  // the file's bytes, Brotli-compressed
};

struct AssetBundle {
  std::span<const EmbeddedAsset> assets;
  // The CSP hash source of the one script that "/index.html" loads: "'sha256-<base64>'".
  std::string_view index_script_source;
};

// No asset decodes to more than this; a stream that would is refused as corrupt.
inline constexpr std::size_t kMaxAssetBytes = std::size_t{64} * 1024 * 1024;

// The asset whose path equals `path` byte for byte, or nullptr. Nothing is decoded or
// normalised: "/assets/../index.html", "%2e" escapes, other letter case and a query or
// fragment all miss, so a request can reach nothing but the table's own names.
const EmbeddedAsset* find_asset(const AssetBundle& bundle, std::string_view path);

// The asset's bytes. Fails on a corrupt, truncated or over-long stream, and on one
// whose output would pass kMaxAssetBytes.
rt::Result<std::string, std::string> decode_asset(const EmbeddedAsset& asset);

// decode_asset's decoder with an explicit bound on the output.
rt::Result<std::string, std::string> decode_brotli(std::string_view compressed, std::size_t max_bytes);

}  // namespace shell
