// Build-time tool: turns a .tiktoken vocabulary (one "base64 rank" line per token, ranks
// 0 .. n-1 in order) into the packed form of vocab_format.hpp, and writes a header naming
// the packed file and a digest of it. The digest makes the embedding source change
// whenever the packed bytes do, so a compiler cache cannot hand back a stale object.
//
//   pack_vocab <input.tiktoken> <expected token count> <output.bin> <output.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bpe/vocab_format.hpp"

namespace {

namespace format = bpe::format;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "pack_vocab: %s\n", message.c_str());
  std::exit(1);
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool base64_decode(std::string_view in, std::string& out) {
  out.clear();
  if (in.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad || (v[k] = base64_value(c)) < 0) {
        return false;
      }
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return true;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::string("cannot read ") + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const char* path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) fail(std::string("cannot write ") + path);
}

constexpr std::uint32_t kUnbuilt = format::kNone;

// The last join of the byte-pair merge of `token` alone, by the plain definition (join
// the adjacent pair whose joined bytes rank lowest, the leftmost on ties), as the two
// ranks it joins; kUnbuilt twice when the merge stops short of the whole token.
std::pair<std::uint32_t, std::uint32_t> last_join(std::string_view token,
                                                  const std::unordered_map<std::string_view, std::uint32_t>& ranks) {
  auto rank_of = [&](std::string_view bytes) {
    auto it = ranks.find(bytes);
    return it == ranks.end() ? kUnbuilt : it->second;
  };
  std::vector<std::size_t> start;  // where each part begins, then the end
  for (std::size_t k = 0; k <= token.size(); ++k) start.push_back(k);
  while (start.size() > 3) {
    std::uint32_t best = kUnbuilt;
    std::size_t at = 0;
    for (std::size_t k = 0; k + 2 < start.size(); ++k) {
      const std::uint32_t r = rank_of(token.substr(start[k], start[k + 2] - start[k]));
      if (r < best) {
        best = r;
        at = k;
      }
    }
    if (best == kUnbuilt) return {kUnbuilt, kUnbuilt};
    start.erase(start.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  return {rank_of(token.substr(0, start[1])), rank_of(token.substr(start[1]))};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) fail("usage: pack_vocab <input.tiktoken> <expected count> <output.bin> <output.h>");
  const std::uint32_t expected = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const std::string text = read_file(argv[1]);

  std::vector<std::string> tokens;
  std::string token;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string_view line(text.data() + pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) continue;
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) fail("line " + std::to_string(tokens.size() + 1) + " has no rank");
    if (std::string(line.substr(space + 1)) != std::to_string(tokens.size()))
      fail("line " + std::to_string(tokens.size() + 1) + " is not rank " + std::to_string(tokens.size()));
    if (!base64_decode(line.substr(0, space), token) || token.empty())
      fail("line " + std::to_string(tokens.size() + 1) + " is not base64 of a token");
    tokens.push_back(token);
  }
  if (tokens.size() != expected)
    fail("expected " + std::to_string(expected) + " tokens, found " + std::to_string(tokens.size()));

  format::Header h{};
  h.magic = format::kMagic;
  h.version = format::kVersion;
  h.count = static_cast<std::uint32_t>(tokens.size());
  // Load factor under 0.4: most pair lookups in the merge loop miss, and a miss ends at
  // the first empty slot.
  h.table_bits = 1;
  while ((std::size_t{1} << h.table_bits) < tokens.size() * 5 / 2) ++h.table_bits;
  for (const auto& t : tokens) {
    h.bytes_len += static_cast<std::uint32_t>(t.size());
    if (t.size() > h.max_len) h.max_len = static_cast<std::uint32_t>(t.size());
  }
  if (tokens.size() > format::kRankMask) fail("too many tokens for a merge entry");

  // Tokens the merge can build, each with the pair of its last join.
  std::unordered_map<std::string_view, std::uint32_t> by_bytes;
  for (std::uint32_t rank = 0; rank < tokens.size(); ++rank) by_bytes.emplace(tokens[rank], rank);
  std::vector<std::uint64_t> merges;
  for (std::uint32_t rank = 0; rank < tokens.size(); ++rank) {
    if (tokens[rank].size() < 2) continue;
    auto [left, right] = last_join(tokens[rank], by_bytes);
    if (left != kUnbuilt) merges.push_back(format::merge_entry(left, right, rank));
  }
  // Load factor under 0.4 here too: most lookups miss.
  h.merge_bits = 1;
  while ((std::size_t{1} << h.merge_bits) < merges.size() * 5 / 2) ++h.merge_bits;
  h.merges = static_cast<std::uint32_t>(merges.size());
  // About ten bits a pair: one pair in ten that never joins still passes the filter.
  h.filter_bits = 6;
  while ((std::size_t{1} << h.filter_bits) < merges.size() * 10) ++h.filter_bits;

  std::string blob(format::total_size(h), '\0');
  std::memcpy(blob.data(), &h, sizeof h);
  auto* offsets = reinterpret_cast<std::uint32_t*>(blob.data() + format::offsets_at());
  auto* pairs = reinterpret_cast<std::uint32_t*>(blob.data() + format::pairs_at(h));
  auto* slots = reinterpret_cast<format::Slot*>(blob.data() + format::slots_at(h));
  std::fill(pairs, pairs + 65536, format::kNone);
  auto* bytes = reinterpret_cast<unsigned char*>(blob.data() + format::bytes_at(h));
  const std::size_t mask = (std::size_t{1} << h.table_bits) - 1;
  std::uint32_t at = 0;
  for (std::uint32_t rank = 0; rank < h.count; ++rank) {
    const std::string& t = tokens[rank];
    if (t.size() == 2) pairs[static_cast<unsigned char>(t[0]) << 8 | static_cast<unsigned char>(t[1])] = rank;
    offsets[rank] = at;
    std::memcpy(bytes + at, t.data(), t.size());
    at += static_cast<std::uint32_t>(t.size());
    const auto* p = bytes + offsets[rank];
    std::size_t i = format::hash_key(p, t.size()) >> (64 - h.table_bits);
    for (;; i = (i + 1) & mask) {
      format::Slot& s = slots[i];
      if (s.len == 0) {
        s = {format::load_prefix(p, t.size()), rank, static_cast<std::uint32_t>(t.size())};
        break;
      }
      if (s.len == t.size() && tokens[s.rank] == t)
        fail("token " + std::to_string(rank) + " repeats token " + std::to_string(s.rank));
    }
  }
  offsets[h.count] = at;

  auto* merge_slots = reinterpret_cast<std::uint64_t*>(blob.data() + format::merges_at(h));
  std::fill(merge_slots, merge_slots + (std::size_t{1} << h.merge_bits), format::kEmptyMerge);
  const std::size_t merge_mask = (std::size_t{1} << h.merge_bits) - 1;
  for (std::uint64_t e : merges) {
    std::size_t i = format::merge_hash(e >> format::kRankBits) >> (64 - h.merge_bits);
    while (merge_slots[i] != format::kEmptyMerge) i = (i + 1) & merge_mask;
    merge_slots[i] = e;
  }
  auto* filter = reinterpret_cast<std::uint64_t*>(blob.data() + format::filter_at(h));
  const std::uint64_t filter_mask = (std::uint64_t{1} << h.filter_bits) - 1;
  for (std::uint64_t e : merges) {
    const std::uint64_t bit = format::merge_hash(e >> format::kRankBits) & filter_mask;
    filter[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }

  // Every single byte must be a token: the merge loop starts from them.
  auto* singles = reinterpret_cast<std::uint32_t*>(blob.data() + format::singles_at(h));
  for (int b = 0; b < 256; ++b) {
    const auto it = by_bytes.find(std::string(1, static_cast<char>(b)));
    if (it == by_bytes.end()) fail("byte " + std::to_string(b) + " is not a token");
    singles[b] = it->second;
  }

  write_file(argv[3], blob);
  std::uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : blob) digest = (digest ^ c) * 0x100000001b3ull;
  std::ostringstream header;
  header << "// Generated by pack_vocab; do not edit.\n"
         << "#pragma once\n"
         << "#define BPE_O200K_BLOB_PATH \"" << argv[3] << "\"\n"
         << "#define BPE_O200K_BLOB_DIGEST 0x" << std::hex << digest << "ull\n"
         << "#define BPE_O200K_BLOB_SIZE " << std::dec << blob.size() << "u\n";
  write_file(argv[4], header.str());
  return 0;
}
