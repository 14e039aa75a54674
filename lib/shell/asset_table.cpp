#include "shell/asset_table.hpp"

#include <brotli/decode.h>

namespace shell {

const EmbeddedAsset* find_asset(const AssetBundle& bundle, std::string_view path) {
  for (const auto& a : bundle.assets)
    if (a.path == path) return &a;
  return nullptr;
}

rt::Result<std::string, std::string> decode_asset(const EmbeddedAsset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(asset.brotli.data());
  size_t avail_in = asset.brotli.size();
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[65536];
    uint8_t* next_out = buffer;
    size_t avail_out = sizeof buffer;
    rc = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
    if (out.size() > (64u << 20)) break;
  }
  BrotliDecoderDestroyInstance(state);
  if (rc != BROTLI_DECODER_RESULT_SUCCESS) return rt::err(std::string("asset does not decode"));
  return out;
}

}  // namespace shell
