#include "bpe/vocab.hpp"

#include <cstring>

namespace bpe {

rt::Result<Vocab, std::string> Vocab::view(std::span<const unsigned char> image) {
  format::Header h;
  if (image.size() < sizeof h) return rt::err(std::string("vocabulary image is truncated"));
  std::memcpy(&h, image.data(), sizeof h);
  if (h.magic != format::kMagic || h.version != format::kVersion)
    return rt::err(std::string("vocabulary image has an unknown format"));
  if (h.table_bits < 1 || h.table_bits > 31 || (std::size_t{1} << h.table_bits) <= h.count || h.merge_bits < 1 ||
      h.merge_bits > 31 || (std::size_t{1} << h.merge_bits) <= h.merges || h.filter_bits < 6 || h.filter_bits > 40 ||
      h.count > format::kRankMask || format::total_size(h) != image.size())
    return rt::err(std::string("vocabulary image has inconsistent sizes"));
  if (reinterpret_cast<std::uintptr_t>(image.data()) % alignof(format::Slot) != 0)
    return rt::err(std::string("vocabulary image is misaligned"));

  Vocab v;
  v.offsets_ = reinterpret_cast<const std::uint32_t*>(image.data() + format::offsets_at());
  v.pairs_ = reinterpret_cast<const std::uint32_t*>(image.data() + format::pairs_at(h));
  v.slots_ = reinterpret_cast<const format::Slot*>(image.data() + format::slots_at(h));
  v.bytes_ = image.data() + format::bytes_at(h);
  v.count_ = h.count;
  v.max_len_ = h.max_len;
  v.mask_ = (std::size_t{1} << h.table_bits) - 1;
  v.shift_ = 64 - h.table_bits;
  v.merges_ = reinterpret_cast<const std::uint64_t*>(image.data() + format::merges_at(h));
  v.merge_mask_ = (std::size_t{1} << h.merge_bits) - 1;
  v.merge_shift_ = 64 - h.merge_bits;
  v.filter_ = reinterpret_cast<const std::uint64_t*>(image.data() + format::filter_at(h));
  v.filter_mask_ = (std::uint64_t{1} << h.filter_bits) - 1;
  if (v.offsets_[h.count] != h.bytes_len) return rt::err(std::string("vocabulary image has inconsistent sizes"));
  v.singles_ = reinterpret_cast<const std::uint32_t*>(image.data() + format::singles_at(h));
  // The merge starts from single bytes, so each must be a token.
  for (int b = 0; b < 256; ++b)
    if (v.singles_[b] >= h.count) return rt::err(std::string("vocabulary image lacks a single byte"));
  return v;
}

}  // namespace bpe
