#include "bpe/pretokenizer.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "bpe/ascii_split.hpp"
#include "bpe/o200k_pattern.hpp"

namespace bpe {

void Pretokenizer::Free::operator()(pcre2_code* code) const { pcre2_code_free(code); }

namespace {

rt::Result<pcre2_code*, std::string> compile(const std::string& pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_NO_AUTO_CAPTURE | PCRE2_NEVER_BACKSLASH_C, &error, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    return rt::err("pre-tokenizer expression does not compile at offset " + std::to_string(offset) + ": " +
                   reinterpret_cast<const char*>(message));
  }
  return code;
}

struct MatchData {
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_jit_stack* stack = nullptr;
  std::size_t stack_size = 0;

  MatchData() {
    if (!context) return;
    // No text is too long to split.
    pcre2_set_match_limit(context, UINT32_MAX);
    pcre2_set_depth_limit(context, UINT32_MAX);
  }
  ~MatchData() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
  }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;

  // The JIT's default stack (32 KiB of the machine stack) holds this expression's simple
  // repeats; a bigger one is made only if a match ever runs out of it.
  bool grow_stack() {
    constexpr std::size_t kMax = std::size_t{64} << 20;
    std::size_t size = stack_size ? stack_size * 4 : std::size_t{1} << 20;
    if (size > kMax) return false;
    pcre2_jit_stack_free(stack);
    stack = pcre2_jit_stack_create(32 * 1024, size, nullptr);
    if (!stack) return false;
    pcre2_jit_stack_assign(context, nullptr, stack);
    stack_size = size;
    return true;
  }
};

struct Emitter {
  std::string_view text;
  std::size_t at;  // where the next piece starts
  void (*sink)(void*, std::string_view);
  void* context;
  std::exception_ptr failure = nullptr;  // thrown by the sink inside a callout

  void emit(std::size_t end) {
    sink(context, text.substr(at, end - at));
    at = end;
  }
  // Whether the text ahead is ASCII for a while, so that the hand scanner can take over
  // from PCRE2 without handing back at once.
  bool ascii_ahead() const {
    const std::size_t end = std::min(text.size(), at + 16);
    for (std::size_t i = at; i < end; ++i)
      if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return at < end;
  }
};

// Returned by the callout to stop PCRE2 where the hand scanner can go on; PCRE2's own
// codes lie between -1 and -100.
constexpr int kHandBack = -1000;

// An exception must not unwind through the JIT's frames: it stops the match and is
// thrown again once PCRE2 has returned.
int on_piece(pcre2_callout_block* block, void* data) {
  auto* out = static_cast<Emitter*>(data);
  try {
    out->emit(block->current_position);
    return out->ascii_ahead() ? kHandBack : 0;
  } catch (...) {
    out->failure = std::current_exception();
    return PCRE2_ERROR_CALLOUT;
  }
}

}  // namespace

rt::Result<Pretokenizer, std::string> Pretokenizer::o200k(Engine engine) {
  Pretokenizer p;
  if (engine == Engine::Hand) return p;
  for (auto [form, out] : {std::pair{o200k::Form::Unicode14, &p.fast_}, std::pair{o200k::Form::Unicode16, &p.exact_}}) {
    const std::string pattern = o200k::pattern(form);
    auto one = compile(pattern);
    if (!one) return rt::err(one.error());
    out->one.reset(*one);
    auto all = compile("(?:(?>" + pattern + ")(?C))*+");
    if (!all) return rt::err(all.error());
    out->all.reset(*all);
  }
  const bool jit = engine == Engine::Jit && pcre2_jit_compile(p.fast_.all.get(), PCRE2_JIT_COMPLETE) == 0 &&
                   pcre2_jit_compile(p.exact_.all.get(), PCRE2_JIT_COMPLETE) == 0;
  p.engine_ = jit ? Engine::Jit : Engine::Interpreter;
  return p;
}

bool Pretokenizer::has_added(std::string_view valid_utf8) { return o200k::has_added(valid_utf8); }

void Pretokenizer::split(std::string_view valid_utf8, bool has_added, Sink sink, void* context) const {
  if (valid_utf8.empty()) return;
  if (engine_ == Engine::Hand) {  // the template splits inline; this is for completeness
    return split(valid_utf8, has_added, [&](std::string_view piece) { sink(context, piece); });
  }
  const Form& form = has_added ? exact_ : fast_;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(valid_utf8.data());
  const std::size_t size = valid_utf8.size();
  Emitter out{valid_utf8, 0, sink, context};

  if (engine_ == Engine::Jit) {
    // ASCII by hand; from where that cannot decide, PCRE2 until ASCII lies ahead again.
    std::optional<MatchData> m;
    while (out.at < size) {
      for (std::size_t end; out.at < size && (end = ascii::piece_end(valid_utf8, out.at)) != 0;) out.emit(end);
      if (out.at == size) break;
      if (!m) {
        m.emplace();
        if (!m->data || !m->context) break;
        pcre2_set_callout(m->context, on_piece, &out);
      }
      // The text is valid UTF-8 (the encoder repairs it first): JIT matching checks nothing.
      int rc = pcre2_jit_match(form.all.get(), subject, size, out.at, 0, m->data, m->context);
      if (rc == kHandBack) continue;
      if (rc == PCRE2_ERROR_JIT_STACKLIMIT && m->grow_stack()) continue;  // resumes after the last piece
      break;
    }
    if (out.failure) std::rethrow_exception(out.failure);
  } else {
    MatchData m;
    if (!m.data || !m.context) return sink(context, valid_utf8);
    while (out.at < size) {
      int rc = pcre2_match(form.one.get(), subject, size, out.at, PCRE2_NO_UTF_CHECK, m.data, m.context);
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(m.data);
      if (rc < 0 || ov[0] != out.at || ov[1] <= out.at) break;
      out.emit(ov[1]);
    }
  }
  // Cannot happen with this expression; should a limit be hit anyway, the rest of the
  // text is one piece, so that nothing goes uncounted.
  if (out.at < size) out.emit(size);
}

}  // namespace bpe
