// Random texts (differential.mjs, fixed seed) counted by tiktoken and by us.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bpe/pretokenizer.hpp"
#include "reference.hpp"
#include "tokens/tokens.hpp"

namespace {

using bpe_test::case_text;

// Same seed, same texts: a failure here reproduces with
//   node tests/bpe/differential.mjs 20251125 3000
constexpr const char* kSeed = "20251125";
constexpr const char* kCount = "3000";

const std::vector<nlohmann::json>& cases() {
  static const auto lines =
      bpe_test::json_lines(bpe_test::run_node("differential.mjs", std::string(kSeed) + " " + kCount));
  return lines;
}

TEST(Differential, CountsEqualTheReferenceOnRandomTexts) {
  ASSERT_EQ(cases().size(), 3000u);
  int mismatches = 0;
  for (std::size_t i = 0; i < cases().size() && mismatches < 10; ++i) {
    const std::string text = case_text(cases()[i]);
    const auto expected = cases()[i].at("count").get<std::uint64_t>();
    const auto got = tokens::count_tokens(text);
    if (got != expected) ++mismatches;
    EXPECT_EQ(got, expected) << "line " << i + 1 << ": " << cases()[i].dump();
  }
}

std::vector<std::string> pieces(const bpe::Pretokenizer& p, std::string_view text) {
  std::vector<std::string> out;
  p.split(text, [&](std::string_view piece) { out.emplace_back(piece); });
  return out;
}

// The one-call JIT form (with its callout) and the interpreter matching piece by piece
// must cut every text the same way, and the pieces must make up the whole text.
TEST(Differential, JitAndInterpreterCutTextsAlike) {
  auto jit = bpe::Pretokenizer::o200k(bpe::Pretokenizer::Engine::Jit);
  auto interpreter = bpe::Pretokenizer::o200k(bpe::Pretokenizer::Engine::Interpreter);
  ASSERT_TRUE(jit.ok() && interpreter.ok());
  EXPECT_TRUE(jit->jit());
  EXPECT_FALSE(interpreter->jit());
  for (std::size_t i = 0; i < cases().size(); i += 3) {
    if (cases()[i].contains("hex")) continue;  // the pre-tokenizer takes valid UTF-8 only
    const std::string text = case_text(cases()[i]);
    const auto a = pieces(*jit, text);
    ASSERT_EQ(a, pieces(*interpreter, text)) << "line " << i + 1;
    std::string joined;
    for (const auto& piece : a) {
      EXPECT_FALSE(piece.empty());
      joined += piece;
    }
    EXPECT_EQ(joined, text) << "line " << i + 1;
  }
}

// A sink that throws stops the split, and the exception reaches the caller intact rather
// than unwinding through the JIT's frames.
TEST(Pretokenizer, AnExceptionFromTheSinkReachesTheCaller) {
  auto jit = bpe::Pretokenizer::o200k();
  ASSERT_TRUE(jit.ok());
  int seen = 0;
  EXPECT_THROW(jit->split("one two three four",
                          [&](std::string_view) {
                            if (++seen == 2) throw std::runtime_error("stop");
                          }),
               std::runtime_error);
  EXPECT_EQ(seen, 2);
}

}  // namespace
