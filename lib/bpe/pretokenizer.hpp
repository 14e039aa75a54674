#pragma once
// Splits text into the pieces the byte-pair merge works on, as the o200k_base expression
// does: by hand (ascii_split.hpp, then unicode_split.hpp where the text is not ASCII), or
// with the expression compiled by PCRE2 (JIT where the platform has it), in its fast form
// unless the text holds a code point that only the slower exact form classifies right
// (see o200k_pattern.hpp). Immutable once built; any number of threads may split at once.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bpe/ascii_split.hpp"
#include "bpe/unicode_split.hpp"
#include "rt/result.hpp"

struct pcre2_real_code_8;

namespace bpe {

class Pretokenizer {
 public:
  enum class Engine { Hand, Jit, Interpreter };

  // Engine::Hand compiles nothing. Engine::Jit (the ASCII scanner, then PCRE2 where that
  // cannot decide) falls back to the interpreter where the platform's PCRE2 has no JIT;
  // the interpreter (PCRE2 alone, piece by piece) is there for tests to compare.
  static rt::Result<Pretokenizer, std::string> o200k(Engine engine = Engine::Hand);

  // Calls each(piece) for the pieces of valid UTF-8 text, in order. They cover the text
  // whole: every position of a text starts a match.
  template <class F>
  void split(std::string_view valid_utf8, F&& each) const {
    split(valid_utf8, needs_added() && has_added(valid_utf8), std::forward<F>(each));
  }
  // The same for text whose o200k::has_added is already known, from the pass that made
  // it valid (or need not be: see needs_added()).
  template <class F>
  void split(std::string_view valid_utf8, bool has_added, F&& each) const {
    if (engine_ == Engine::Hand) {
      // Inline, so that the caller's work on each piece is too.
      for (std::size_t at = 0, end; at < valid_utf8.size(); at = end) {
        end = ascii::piece_end(valid_utf8, at);
        if (end == 0) end = unicode::piece_end(valid_utf8, at);
        each(valid_utf8.substr(at, end - at));
      }
      return;
    }
    split(
        valid_utf8, has_added,
        [](void* f, std::string_view piece) { (*static_cast<std::remove_reference_t<F>*>(f))(piece); }, &each);
  }

  Engine engine() const { return engine_; }
  bool jit() const { return engine_ == Engine::Jit; }
  // Whether split() needs to know if the text holds one of the additions: the PCRE2 forms
  // do, the hand splitter's classes hold them all.
  bool needs_added() const { return engine_ != Engine::Hand; }

 private:
  using Sink = void (*)(void* context, std::string_view piece);
  void split(std::string_view valid_utf8, bool has_added, Sink sink, void* context) const;
  static bool has_added(std::string_view valid_utf8);

  struct Free {
    void operator()(pcre2_real_code_8* code) const;
  };
  // Each form twice: as the reference's expression, matched once per piece, and wrapped
  // as (?:(?>expression)(?C))*+, which finds every piece in one JIT call and reports each
  // through a callout. The wrapping tries the same alternatives at the same positions and
  // never backtracks into a finished piece, so the pieces are the same.
  struct Form {
    std::unique_ptr<pcre2_real_code_8, Free> one;
    std::unique_ptr<pcre2_real_code_8, Free> all;
  };
  Form fast_;
  Form exact_;
  Engine engine_ = Engine::Hand;
};

}  // namespace bpe
