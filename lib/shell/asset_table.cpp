#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace shell {

const EmbeddedAsset* find_asset(const AssetBundle& bundle, std::string_view path) {
  const auto it = std::find_if(bundle.assets.begin(), bundle.assets.end(),
                               [&](const EmbeddedAsset& a) { return a.path == path; });
  return it == bundle.assets.end() ? nullptr : &*it;
}

rt::Result<std::string, std::string> decode_brotli(std::string_view compressed, std::size_t max_bytes) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return rt::err(std::string("asset: out of memory for the Brotli decoder"));

  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t avail_in = compressed.size();
  // The output grows by doubling up to one byte past the cap and never further: a stream
  // that wants more fails instead of taking memory without bound. The extra byte tells a
  // stream of exactly max_bytes (which may end only on the next call) from a longer one.
  const std::size_t limit = max_bytes + 1;
  std::size_t chunk = std::min<std::size_t>(std::max<std::size_t>(compressed.size() * 4, 4096), limit);
  while (true) {
    const std::size_t used = out.size();
    const std::size_t room = std::min(chunk, limit - used);
    out.resize(used + room);
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    std::size_t avail_out = room;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.resize(used + (room - avail_out));
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (out.size() > max_bytes) break;
        if (avail_in != 0) return rt::err(std::string("asset: bytes after the end of the Brotli stream"));
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return rt::err(std::string("asset: truncated Brotli stream"));
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        if (out.size() > max_bytes) break;
        chunk = std::min(chunk * 2, limit);
        continue;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return rt::err(std::string("asset: corrupt Brotli stream: ") +
                       BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
    return rt::err("asset: decodes to more than " + std::to_string(max_bytes) + " bytes");
  }
}

rt::Result<std::string, std::string> decode_asset(const EmbeddedAsset& asset) {
  return decode_brotli(asset.brotli, kMaxAssetBytes);
}

}  // namespace shell
