// Any bytes, made valid UTF-8 as the counter makes them, cut into pieces by the hand
// splitter and by PCRE2 running the o200k_base expression itself: the pieces are the
// same, in the same order, and together they are the text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bpe/pretokenizer.hpp"
#include "bpe/utf8.hpp"
#include "fuzz_check.hpp"

namespace {

using bpe::Pretokenizer;
using fuzz::check;

const Pretokenizer& splitter(Pretokenizer::Engine engine) {
  static const Pretokenizer hand = std::move(Pretokenizer::o200k(Pretokenizer::Engine::Hand)).value();
  static const Pretokenizer exact = std::move(Pretokenizer::o200k(Pretokenizer::Engine::Interpreter)).value();
  return engine == Pretokenizer::Engine::Hand ? hand : exact;
}

std::vector<std::string_view> pieces(Pretokenizer::Engine engine, std::string_view text) {
  std::vector<std::string_view> out;
  splitter(engine).split(text, [&](std::string_view piece) { out.push_back(piece); });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string scratch;
  const std::string_view text = bpe::valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size), scratch);
  const auto hand = pieces(Pretokenizer::Engine::Hand, text);
  const auto exact = pieces(Pretokenizer::Engine::Interpreter, text);
  check(hand == exact);
  // Views into the text, end to end.
  std::size_t at = 0;
  for (const auto piece : hand) {
    check(!piece.empty() && piece.data() == text.data() + at);
    at += piece.size();
  }
  check(at == text.size());
  return 0;
}
