// The asset table's lookup and its Brotli decoder, on tables and streams made here.

#include "shell/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// Runs exact-path lookup on a small hand-made table, then decodes Brotli streams packed on the
// spot by compress(), which reserves the encoder's worst-case size and trims the buffer to the
// length the encoder reports. The lookup tests compare addresses inside kTable, so its bodies are
// not decoded and need not be valid Brotli. The decode tests go through decode_asset, or through
// decode_brotli where the test picks the output cap itself. Failures are checked by their error
// text as well as by ok().
std::string compress(const std::string& plain, int quality = 5) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// Defined before kBundle, which is built from it. Lookup must hand back the address of one of
// these elements, not of a copy.
const std::array<shell::EmbeddedAsset, 3> kTable{{
    {"/index.html", "text/html; charset=utf-8", "a"},
    {"/assets/index-AbC1.js", "text/javascript", "b"},
    {"/icon.svg", "image/svg+xml", "c"},
}};
const shell::AssetBundle kBundle{kTable, "'sha256-x'"};

TEST(FindAsset, MatchesOnlyTheExactPath) {
  struct Row {
    std::string_view path;
    const shell::EmbeddedAsset* expected;
  };
  using namespace std::string_view_literals;
  // The misses show that the path is compared as raw bytes: no case folding, dot-segment removal,
  // percent-decoding or query stripping. The sv suffix keeps the trailing NUL, giving 12
  // characters instead of 11; a plain literal would end at the NUL and equal the first row.
  const Row rows[] = {
      {"/index.html", &kTable[0]},
      {"/assets/index-AbC1.js", &kTable[1]},
      {"/icon.svg", &kTable[2]},
      {"", nullptr},
      {"/", nullptr},
      {"index.html", nullptr},
      {"/INDEX.HTML", nullptr},
      {"/Index.html", nullptr},
      {"/assets/index-abc1.js", nullptr},
      {"/assets/../index.html", nullptr},
      {"/./index.html", nullptr},
      {"//index.html", nullptr},
      {"/assets/%2e%2e/index.html", nullptr},
      {"/%69ndex.html", nullptr},
      {"/index.html/", nullptr},
      {"/index.html?x=1", nullptr},
      {"/index.html#top", nullptr},
      {"/index.htm", nullptr},
      {"/index.html\0"sv, nullptr},
      {" /index.html", nullptr},
      {"\\index.html", nullptr},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(shell::find_asset(kBundle, row.path), row.expected) << '"' << row.path << '"';
  }
}

TEST(FindAsset, EmptyTableFindsNothing) {
  const shell::AssetBundle empty{};
  EXPECT_EQ(shell::find_asset(empty, "/index.html"), nullptr);
}

TEST(DecodeAsset, RoundTripsText) {
  std::string plain;
  // The escapes are multi-byte UTF-8 sequences, so the text also proves that bytes above 0x7F come
  // through unchanged.
  for (int i = 0; i < 5000; ++i) plain += "line " + std::to_string(i) + " \xE2\x80\x94 caf\xC3\xA9\n";
  const std::string packed = compress(plain, 11);
  const shell::EmbeddedAsset asset{"/a.txt", "text/plain; charset=utf-8", packed};
  auto decoded = shell::decode_asset(asset);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, plain);
}

TEST(DecodeAsset, EmptyFileRoundTrips) {
  const std::string packed = compress("");
  // A cap of zero is still enough here, because a stream that yields no bytes does not exceed it.
  auto decoded = shell::decode_brotli(packed, 0);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, "");
}

TEST(DecodeAsset, BadStreamsFail) {
  const std::string good = compress(std::string(100000, 'x') + "tail");
  std::string flipped = good;
  // XOR with a nonzero value always changes the byte, so this stream surely differs from the good
  // one.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
  struct Row {
    const char* what;
    std::string bytes;
    const char* error_start;
  };
  // The last two rows fix just the common prefix, since the point at which such bytes stop being
  // valid decides which error appears.
  const Row rows[] = {
      {"empty input", "", "asset: truncated"},
      {"cut in half", good.substr(0, good.size() / 2), "asset: truncated"},
      {"last byte missing", good.substr(0, good.size() - 1), "asset: truncated"},
      {"junk after the end", good + "junk", "asset: bytes after the end"},
      {"not Brotli at all", std::string(64, '\xff'), "asset: "},
      {"a flipped byte", flipped, "asset: "},
  };
  for (const Row& row : rows) {
    const shell::EmbeddedAsset asset{"/x", "text/plain", row.bytes};
    auto decoded = shell::decode_asset(asset);
    if (decoded.ok()) {
      // A flipped byte can still form a valid stream; it must then decode to other bytes.
      EXPECT_STREQ(row.what, "a flipped byte");
      EXPECT_NE(*decoded, std::string(100000, 'x') + "tail");
      continue;
    }
    // Searching backwards from position 0 can match only at position 0, which makes this a prefix
    // test.
    EXPECT_EQ(decoded.error().rfind(row.error_start, 0), 0u) << row.what << ": " << decoded.error();
  }
}

TEST(DecodeAsset, OutputIsBoundedByTheCap) {
  const std::string plain(10000, 'z');
  const std::string packed = compress(plain);
  // A few dozen bytes that expand ten-thousandfold: exactly at the cap passes, one byte
  // under fails without growing past it.
  auto at_cap = shell::decode_brotli(packed, plain.size());
  ASSERT_TRUE(at_cap.ok()) << at_cap.error();
  EXPECT_EQ(at_cap->size(), plain.size());
  auto under = shell::decode_brotli(packed, plain.size() - 1);
  ASSERT_FALSE(under.ok());
  // The message quotes the cap that was passed, 10000 - 1 = 9999, not the size of the data.
  EXPECT_EQ(under.error(), "asset: decodes to more than 9999 bytes");
}

TEST(DecodeAsset, RefusesABombPastTheProgramCap) {
  // One byte over the cap is the smallest input that must be refused. The low quality setting
  // keeps packing this much data quick.
  const std::string bomb = compress(std::string(shell::kMaxAssetBytes + 1, '\0'), 1);
  // Keeps the packed form under 1 MiB (1048576 bytes), so the refusal below comes from the decoded
  // size and not from a large input.
  ASSERT_LT(bomb.size(), 1u << 20);
  const shell::EmbeddedAsset asset{"/bomb", "text/plain", bomb};
  auto decoded = shell::decode_asset(asset);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "asset: decodes to more than 67108864 bytes");
}

}  // namespace
