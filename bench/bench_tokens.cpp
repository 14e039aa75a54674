// Our token counter (tokens::count_tokens over lib/bpe) against npm tiktoken (the
// reference core, compiled to WASM) and gpt-tokenizer (pure JavaScript, with a cache of
// merged pieces), both driven by bench/tokens_bench.mjs. All three count the same texts,
// which this program gathers and hands to the script in a file, in eight kinds:
//   documents    the Markdown and JSON of the MCP 2025-11-25 documents (protocol text
//                and schema.json), from ZARVO_MCP_DOCS_DIR or the environment variable
//                of that name (left out, and said so in the label, when absent); this
//                repository's own Markdown; a generated tools/list result and message log
//   identifiers  code: camelCase, snake_case, dotted and SCREAMING names made of
//                made-up syllables, so that few of them are whole tokens
//   hex          commit ids, SHA-256 digests, UUIDs, addresses
//   base64       random bytes in Base64 (wrapped and not), data URLs, JWT-like strings
//   scripts      random words of mixed scripts (Latin, Greek, Cyrillic, Arabic,
//                Devanagari, Thai, Hangul, kana, CJK, emoji), some run together
//   mixed        code whose identifiers change script inside them, CJK sentences with
//                their punctuation, long Arabic and Hebrew words, Devanagari vowel signs
//                and emoji joined by U+200D
//   long         scripts written without spaces (Thai and Khmer sentences with their
//                vowel signs, kana and kanji up to the full stop) and long compounds:
//                pieces of hundreds of bytes
//   catalog      tools/list results of made-up servers: identifiers, hashes in URIs,
//                enums, descriptions
// Everything generated comes from fixed seeds.
//
// Every benchmark runs once (Iterations(1)) with manual time in milliseconds: the time of
// one pass over the texts of a kind, the median of the passes of about a second, after a
// warm-up pass. Two modes:
//   token_first_<kind>   each pass starts with the count caches emptied (ours and
//                        gpt-tokenizer's), as on text never seen before; emptying is
//                        not timed
//   token_repeat_<kind>  the caches kept from the pass before, as when a catalog is
//                        counted again on a refresh
// Ours and node take turns, two rounds each, and each side keeps its faster round. The
// reference is the faster of the two node encoders in that mode; the labels give all
// three throughputs. Counts are compared text by text, and a difference is reported on
// stderr and in the label.
//   encoder_build  from nothing to a ready encoder that has counted once, in a fresh
//                  process on each side (ours re-runs this binary): for us the warm-up
//                  that start-up runs, for node the module load and encoder set-up.
// All measuring happens inside the first benchmark that needs it, so the "CPU" column says
// nothing; ignore it.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bpe/utf8.hpp"
#include "tokens/tokens.hpp"

namespace {

using bench_support::fixed;
using bench_support::guarded;
using bench_support::run_json;

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const double kSeconds = bench_support::sized(1.0, 0.0);
const std::size_t kMinPasses = bench_support::sized<std::size_t>(5, 1);
const int kRounds = bench_support::sized(2, 1);
const std::string kFixtures = ZARVO_FIXTURES_DIR;
const std::string kScript = std::string(ZARVO_BENCH_DIR) + "/tokens_bench.mjs";

// ---- the texts ----

struct Kind {
  explicit Kind(std::string n) : name(std::move(n)) {}

  std::string name;
  std::vector<std::string> texts;
  std::vector<std::string> labels;  // one per text, for count mismatches
  std::size_t bytes = 0;
  std::string note;  // what was left out

  void add(std::string label, std::string text) {
    bytes += text.size();
    labels.push_back(std::move(label));
    texts.push_back(std::move(text));
  }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files under `root` whose extension is one of `extensions`, in path order, skipping
// installed packages, build trees and hidden directories.
std::vector<fs::path> files_under(const fs::path& root, std::initializer_list<std::string_view> extensions) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == "node_modules" || name == "build" || name.starts_with("."))) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    const std::string ext = it->path().extension().string();
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

const char* const kWords[] = {
    "server",       "client",     "tool",     "resource",    "prompt",    "request", "response", "session",
    "token",        "schema",     "the",      "a",           "of",        "to",      "and",      "returns",
    "when",         "with",       "optional", "required",    "list",      "value",   "string",   "number",
    "object",       "array",      "cursor",   "page",        "error",     "message", "progress", "cancel",
    "notification", "capability", "protocol", "version",     "transport", "stream",  "file",     "path",
    "user",         "weather",    "city",     "temperature", "forecast",  "query",   "search",   "results",
    "limit",        "offset",     "id",       "données",     "größe",     "café",    "naïve",    "résumé",
    "日本語",       "数据",       "сервер",   "запрос",      "😀",         "🚀"};

std::string words(std::mt19937& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[rng() % std::size(kWords)];
  }
  return out;
}

json generated_tools(std::mt19937& rng) {
  json tools = json::array();
  for (int i = 0; i < 150; ++i) {
    json properties = json::object();
    json required = json::array();
    for (int p = 0, n = 1 + static_cast<int>(rng() % 6); p < n; ++p) {
      std::string key = std::string(kWords[rng() % 50]) + "_" + std::to_string(p);
      json prop = {{"type", p % 3 == 0   ? "string"
                            : p % 3 == 1 ? "number"
                                         : "boolean"},
                   {"description", words(rng, 4 + static_cast<int>(rng() % 12))}};
      if (p % 4 == 0) prop["enum"] = {"alpha", "beta", "gamma"};
      if (p % 5 == 1) prop["minimum"] = static_cast<int>(rng() % 100);
      properties[key] = std::move(prop);
      if (rng() % 2) required.push_back(key);
    }
    tools.push_back({{"name", std::string(kWords[rng() % 50]) + "_" + std::to_string(i)},
                     {"description", words(rng, 8 + static_cast<int>(rng() % 30))},
                     {"inputSchema", {{"type", "object"}, {"properties", properties}, {"required", required}}}});
  }
  return {{"jsonrpc", "2.0"}, {"id", 2}, {"result", {{"tools", tools}}}};
}

json generated_log(std::mt19937& rng) {
  json log = json::array();
  for (int i = 0; i < 200; ++i) {
    if (i % 2 == 0) {
      log.push_back(
          {{"jsonrpc", "2.0"},
           {"id", i},
           {"method", "tools/call"},
           {"params", {{"name", kWords[rng() % 50]}, {"arguments", {{"q", words(rng, 5)}, {"n", rng() % 1000}}}}}});
    } else {
      log.push_back({{"jsonrpc", "2.0"},
                     {"id", i - 1},
                     {"result",
                      {{"content", {{{"type", "text"}, {"text", words(rng, 20 + static_cast<int>(rng() % 80))}}}},
                       {"isError", false},
                       {"elapsedMs", static_cast<double>(rng() % 100000) / 100.0}}}});
    }
  }
  return log;
}

Kind documents() {
  Kind k("documents");
  const char* env = std::getenv("ZARVO_MCP_DOCS_DIR");
  const fs::path docs = env && *env ? env : ZARVO_MCP_DOCS_DIR;
  if (fs::is_directory(docs)) {
    for (const auto& p : files_under(docs, {".md", ".json"})) k.add(p.string(), read_file(p));
  } else {
    k.note = "MCP documents not found at " + docs.string() + ", left out; ";
  }
  for (const auto& p : files_under(ZARVO_SOURCE_DIR, {".md"})) k.add(p.string(), read_file(p));
  std::mt19937 rng(20251125);
  k.add("generated tools/list result", generated_tools(rng).dump());
  k.add("generated message log", generated_log(rng).dump(2));
  return k;
}

// ---- hard text: pieces that are seldom whole tokens ----

// Each generated kind is this many texts of about this many bytes.
constexpr int kTextsPerKind = 64;
constexpr std::size_t kTextBytes = 4096;

std::size_t pick(std::mt19937& rng, std::size_t n) { return rng() % n; }

// A made-up word of 1 to 3 syllables, in lower case.
std::string syllables(std::mt19937& rng) {
  static const char* const onsets[] = {"b", "c", "d", "f", "g", "h", "j",  "k",  "l",  "m",  "n",  "p",  "qu", "r",
                                       "s", "t", "v", "w", "x", "z", "br", "ch", "kr", "pl", "sh", "st", "tr"};
  static const char* const vowels[] = {"a", "e", "i", "o", "u", "y", "ae", "ou", "ei"};
  static const char* const codas[] = {"", "", "", "n", "r", "s", "x", "k", "lt", "mp"};
  std::string w;
  for (std::size_t n = 1 + pick(rng, 3); n > 0; --n) {
    w += onsets[pick(rng, std::size(onsets))];
    w += vowels[pick(rng, std::size(vowels))];
    w += codas[pick(rng, std::size(codas))];
  }
  return w;
}

std::string capitalised(std::string w) {
  if (!w.empty()) w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

std::string upper(std::string w) {
  for (char& c : w) c = static_cast<char>(c - 'a' + 'A');
  return w;
}

std::string identifier(std::mt19937& rng) {
  const std::size_t parts = 1 + pick(rng, 4);
  std::string id;
  switch (pick(rng, 6)) {
    case 0:  // camelCase
      for (std::size_t i = 0; i < parts; ++i) id += i ? capitalised(syllables(rng)) : syllables(rng);
      break;
    case 1:  // PascalCase
      for (std::size_t i = 0; i < parts; ++i) id += capitalised(syllables(rng));
      break;
    case 2:  // snake_case
      for (std::size_t i = 0; i < parts; ++i) id += (i ? "_" : "") + syllables(rng);
      break;
    case 3:  // SCREAMING_CASE
      for (std::size_t i = 0; i < parts; ++i) id += (i ? "_" : "") + upper(syllables(rng));
      break;
    case 4:  // dotted path
      for (std::size_t i = 0; i < parts + 1; ++i) id += (i ? "." : "") + syllables(rng);
      break;
    default:  // kebab-case with a number
      for (std::size_t i = 0; i < parts; ++i) id += (i ? "-" : "") + syllables(rng);
      id += std::to_string(rng() % 1000);
  }
  if (pick(rng, 5) == 0) id += std::to_string(rng() % 100);
  return id;
}

std::string code_line(std::mt19937& rng) {
  switch (pick(rng, 5)) {
    case 0:
      return "const " + identifier(rng) + " = " + identifier(rng) + "." + identifier(rng) + "(" + identifier(rng) +
             ", " + identifier(rng) + ");\n";
    case 1:
      return "  if (" + identifier(rng) + " != " + identifier(rng) + ") return " + identifier(rng) +
             "::" + identifier(rng) + ";\n";
    case 2:
      return "import { " + identifier(rng) + ", " + identifier(rng) + " } from \"@" + identifier(rng) + "/" +
             identifier(rng) + "\";\n";
    case 3:
      return "    " + identifier(rng) + ": " + capitalised(syllables(rng)) + "<" + identifier(rng) + ">,\n";
    default:
      return "def " + identifier(rng) + "(self, " + identifier(rng) + "=" + std::to_string(rng() % 100) + "):\n";
  }
}

std::string hex(std::mt19937& rng, std::size_t digits) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out += kHex[rng() % 16];
  return out;
}

std::string hex_line(std::mt19937& rng) {
  switch (pick(rng, 5)) {
    case 0:
      return "commit " + hex(rng, 40) + "\n";
    case 1:
      return "\"sha256\": \"" + hex(rng, 64) + "\",\n";
    case 2:
      return hex(rng, 8) + "-" + hex(rng, 4) + "-" + hex(rng, 4) + "-" + hex(rng, 4) + "-" + hex(rng, 12) + "\n";
    case 3:
      return "  at 0x" + hex(rng, 16) + " in " + identifier(rng) + " (+0x" + hex(rng, 4) + ")\n";
    default:
      return "etag: W/\"" + hex(rng, 32) + "\" " + hex(rng, 7) + " " + hex(rng, 12) + "\n";
  }
}

std::string base64(std::mt19937& rng, std::size_t bytes, bool url) {
  const char* alphabet = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes; i += 3) {
    const std::uint32_t v = rng() & 0xFFFFFF;
    const std::size_t chars = std::min<std::size_t>(bytes - i, 3) + 1;
    for (std::size_t c = 0; c < 4; ++c) {
      if (c < chars)
        out += alphabet[v >> (18 - 6 * c) & 63];
      else if (!url)
        out += '=';
    }
  }
  return out;
}

std::string base64_line(std::mt19937& rng) {
  switch (pick(rng, 4)) {
    case 0: {
      std::string blob = base64(rng, 100 + pick(rng, 500), false);
      std::string out;
      for (std::size_t i = 0; i < blob.size(); i += 76) out += blob.substr(i, 76) + "\n";
      return out;
    }
    case 1:
      return "data:image/png;base64," + base64(rng, 30 + pick(rng, 200), false) + "\n";
    case 2:
      return "Authorization: Bearer " + base64(rng, 24, true) + "." + base64(rng, 60 + pick(rng, 80), true) + "." +
             base64(rng, 32, true) + "\n";
    default:
      return "\"key\": \"" + base64(rng, 16 + pick(rng, 48), false) + "\",\n";
  }
}

std::string mixed_word(std::mt19937& rng) {
  static const char32_t ranges[][2] = {
      {0x00C0, 0x024F}, {0x0391, 0x03C9},   {0x0410, 0x044F}, {0x0531, 0x0586}, {0x05D0, 0x05EA}, {0x0620, 0x064A},
      {0x0905, 0x0939}, {0x0E01, 0x0E30},   {0x10D0, 0x10FA}, {0xAC00, 0xD7A3}, {0x3041, 0x3096}, {0x30A1, 0x30FA},
      {0x4E00, 0x9FFF}, {0x1F300, 0x1F64F}, {0x0061, 0x007A}, {0x0041, 0x005A}, {0x0030, 0x0039}, {0x1E00, 0x1EFF}};
  std::string w;
  for (std::size_t scripts = 1 + pick(rng, 3); scripts > 0; --scripts) {
    const auto& r = ranges[pick(rng, std::size(ranges))];
    for (std::size_t n = 1 + pick(rng, 6); n > 0; --n)
      bpe::append_utf8(w, r[0] + static_cast<char32_t>(pick(rng, r[1] - r[0] + 1)));
  }
  return w;
}

std::string scripts_run(std::mt19937& rng) {
  std::string out;
  for (std::size_t n = 4 + pick(rng, 12); n > 0; --n) {
    out += mixed_word(rng);
    switch (pick(rng, 10)) {
      case 0:
        break;  // run together with the next word
      case 1:
        out += pick(rng, 2) ? ", " : ". ";
        break;
      case 2:
        out += "\n";
        break;
      default:
        out += ' ';
    }
  }
  return out + "\n";
}

// ---- mixed: what real code and text in other languages look like ----

// A run of `n` letters of one range.
std::string letters_of(std::mt19937& rng, char32_t lo, char32_t hi, std::size_t n) {
  std::string w;
  for (; n > 0; --n) bpe::append_utf8(w, lo + static_cast<char32_t>(pick(rng, hi - lo + 1)));
  return w;
}

// An identifier whose parts change script inside it: getДанныеValue, 用户_id, dateÜber.
std::string mixed_identifier(std::mt19937& rng) {
  static const char32_t scripts[][2] = {{0x0430, 0x044F}, {0x0410, 0x042F}, {0x4E00, 0x9FFF}, {0x00E0, 0x00FF},
                                        {0x03B1, 0x03C9}, {0x3041, 0x3096}, {0x05D0, 0x05EA}, {0x0627, 0x064A}};
  std::string id = syllables(rng);
  for (std::size_t n = 1 + pick(rng, 3); n > 0; --n) {
    const auto& r = scripts[pick(rng, std::size(scripts))];
    switch (pick(rng, 4)) {
      case 0:
        id += "_";
        break;
      case 1:
        id += capitalised(syllables(rng));
        break;
      default:
        break;
    }
    id += letters_of(rng, r[0], r[1], 2 + pick(rng, 5));
  }
  if (pick(rng, 3) == 0) id += capitalised(syllables(rng));
  return id;
}

// A CJK sentence: ideographs and kana in runs, with CJK punctuation and brackets.
std::string cjk_sentence(std::mt19937& rng) {
  static const char* const punct[] = {"，", "。", "、", "「", "」", "！", "？", "：", "（", "）", "・", "…"};
  std::string s;
  for (std::size_t n = 3 + pick(rng, 8); n > 0; --n) {
    s += pick(rng, 3) ? letters_of(rng, 0x4E00, 0x9FFF, 1 + pick(rng, 6))
                      : letters_of(rng, 0x3041, 0x3096, 2 + pick(rng, 4));
    s += punct[pick(rng, std::size(punct))];
    if (pick(rng, 6) == 0) s += std::to_string(rng() % 2000);
  }
  return s;
}

// Long Arabic and Hebrew words, some with a vowel mark, as a right-to-left paragraph.
std::string rtl_words(std::mt19937& rng) {
  std::string s;
  for (std::size_t n = 3 + pick(rng, 8); n > 0; --n) {
    std::string w = pick(rng, 2) ? letters_of(rng, 0x0627, 0x064A, 8 + pick(rng, 14))
                                 : letters_of(rng, 0x05D0, 0x05EA, 8 + pick(rng, 12));
    if (pick(rng, 3) == 0) bpe::append_utf8(w, 0x064B + static_cast<char32_t>(pick(rng, 8)));
    s += w;
    s += pick(rng, 5) ? " " : "، ";
  }
  return s;
}

std::string mixed_line(std::mt19937& rng) {
  switch (pick(rng, 6)) {
    case 0:
      return "const " + mixed_identifier(rng) + " = " + mixed_identifier(rng) + "(" + identifier(rng) + ");\n";
    case 1:
      return "  \"" + mixed_identifier(rng) + "\": \"" + cjk_sentence(rng) + "\",\n";
    case 2:
      return cjk_sentence(rng) + "\n";
    case 3:
      return rtl_words(rng) + "\n";
    case 4:  // Devanagari with vowel signs, Thai, and emoji joined by U+200D
      return letters_of(rng, 0x0915, 0x0939, 3) + "\u093E" + letters_of(rng, 0x0915, 0x0939, 2) + "\u093F " +
             letters_of(rng, 0x0E01, 0x0E2E, 6 + pick(rng, 10)) + " \U0001F469\u200D\U0001F4BB " +
             mixed_identifier(rng) + "\n";
    default:
      return "// " + words(rng, 3) + " " + mixed_identifier(rng) + " " + rtl_words(rng) + "\n";
  }
}

// ---- long: scripts written without spaces, and long compounds ----

// Pieces of hundreds of bytes: a Thai or Khmer sentence (letters with their vowel signs
// and tone marks) is one piece, a run of kana and kanji up to its full stop another, and
// so is a long compound or minified name.
std::string long_line(std::mt19937& rng) {
  std::string s;
  switch (pick(rng, 4)) {
    case 0:
      for (std::size_t n = 20 + pick(rng, 130); n > 0; --n) {
        s += letters_of(rng, 0x0E01, 0x0E2E, 1);
        if (pick(rng, 3) == 0)
          s += pick(rng, 2) ? letters_of(rng, 0x0E31, 0x0E3A, 1) : letters_of(rng, 0x0E47, 0x0E4E, 1);
      }
      return s + (pick(rng, 4) ? " " : "\n");
    case 1:
      for (std::size_t n = 20 + pick(rng, 100); n > 0; --n) {
        s += letters_of(rng, 0x1780, 0x17A2, 1);
        if (pick(rng, 2) == 0) s += letters_of(rng, 0x17B6, 0x17C5, 1);
      }
      return s + " ";
    case 2:
      for (std::size_t n = 3 + pick(rng, 10); n > 0; --n)
        s += pick(rng, 2) ? letters_of(rng, 0x3041, 0x3096, 2 + pick(rng, 8))
                          : letters_of(rng, 0x4E00, 0x9FFF, 1 + pick(rng, 6));
      return s + (pick(rng, 3) ? "。" : "。\n");
    default:
      for (std::size_t n = 8 + pick(rng, 40); n > 0; --n) s += syllables(rng);
      return s + (pick(rng, 2) ? " " : "\n");
  }
}

Kind generated_kind(std::string name, unsigned seed, std::string (*line)(std::mt19937&)) {
  Kind k(std::move(name));
  std::mt19937 rng(seed);
  for (int i = 0; i < kTextsPerKind; ++i) {
    std::string text;
    while (text.size() < kTextBytes) text += line(rng);
    k.add(k.name + " " + std::to_string(i), std::move(text));
  }
  return k;
}

// A made-up server's tools/list result, as the catalog receives it again on every refresh.
std::string catalog_server(std::mt19937& rng) {
  json tools = json::array();
  const std::string server = identifier(rng);
  for (int i = 0, n = 10 + static_cast<int>(pick(rng, 20)); i < n; ++i) {
    json properties = json::object();
    for (int p = 0, m = 1 + static_cast<int>(pick(rng, 5)); p < m; ++p) {
      json prop = {{"type", p % 2 ? "string" : "integer"},
                   {"description", words(rng, 3 + static_cast<int>(pick(rng, 8))) + " (see " + identifier(rng) + ")"}};
      if (p % 3 == 0) prop["enum"] = {identifier(rng), identifier(rng), upper(syllables(rng))};
      if (p % 4 == 1) prop["default"] = "repo://" + server + "/blob/" + hex(rng, 40) + "/" + identifier(rng) + ".ts";
      properties[identifier(rng)] = std::move(prop);
    }
    tools.push_back(
        {{"name", server + "_" + identifier(rng)},
         {"description", words(rng, 6 + static_cast<int>(pick(rng, 20))) + ". Returns " + capitalised(syllables(rng)) +
                             capitalised(syllables(rng)) + " by id " + hex(rng, 8) + "-" + hex(rng, 4) + "."},
         {"inputSchema", {{"type", "object"}, {"properties", properties}}}});
  }
  return json({{"tools", tools}}).dump();
}

std::vector<Kind> load_kinds() {
  std::vector<Kind> kinds;
  kinds.push_back(documents());
  kinds.push_back(generated_kind("identifiers", 1, code_line));
  kinds.push_back(generated_kind("hex", 2, hex_line));
  kinds.push_back(generated_kind("base64", 3, base64_line));
  kinds.push_back(generated_kind("scripts", 4, scripts_run));
  kinds.push_back(generated_kind("mixed", 6, mixed_line));
  kinds.push_back(generated_kind("long", 7, long_line));
  Kind catalog("catalog");
  std::mt19937 rng(5);
  for (int i = 0; i < 24; ++i) catalog.add("server " + std::to_string(i), catalog_server(rng));
  kinds.push_back(std::move(catalog));
  return kinds;
}

// ---- the two sides ----

// The median pass: the machine the benchmarks share with other work slows single passes
// now and then, on either side.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

enum Mode { First, Repeat };
constexpr const char* kModeNames[] = {"first", "repeat"};

std::string node_command(const std::string& args) { return "node '" + kScript + "' '" + kFixtures + "' " + args; }

struct Side {
  std::string name;
  double seconds_per_pass[2] = {0, 0};  // by Mode
  std::vector<std::uint64_t> counts;
};

struct Measured {
  explicit Measured(Kind k) : kind(std::move(k)) {}

  Kind kind;
  Side ours;
  std::vector<Side> references;  // tiktoken, gpt-tokenizer
  std::uint64_t tokens = 0;
  bool identical = true;
};

double measure_pass(const Kind& k, Mode mode) {
  std::uint64_t sink = 0;
  std::vector<double> passes;
  double timed = 0;
  do {
    if (mode == First) tokens::ENCODER.clear_cache();
    const auto start = Clock::now();
    for (const auto& t : k.texts) sink += tokens::count_tokens(t);
    passes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    timed += passes.back();
  } while (timed < kSeconds || passes.size() < kMinPasses);
  benchmark::DoNotOptimize(sink);
  return median(passes);
}

Side measure_ours(const Kind& k) {
  tokens::warm_token_encoder();
  Side s{"ours", {0, 0}, {}};
  for (const auto& t : k.texts) s.counts.push_back(tokens::count_tokens(t));  // the warm-up pass
  s.seconds_per_pass[First] = measure_pass(k, First);
  for (const auto& t : k.texts) benchmark::DoNotOptimize(tokens::count_tokens(t));
  s.seconds_per_pass[Repeat] = measure_pass(k, Repeat);
  return s;
}

// One node run for every kind: {kind: {"tiktoken": {...}, "gpt-tokenizer": {...}}}.
json measure_references(const std::vector<Kind>& kinds) {
  char path[] = "/tmp/bench_tokens_corpus_XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  {
    json corpus = json::object();
    for (const Kind& k : kinds) corpus[k.name] = k.texts;
    std::ofstream out(path, std::ios::binary);
    out << corpus.dump();
  }
  json r;
  try {
    r = run_json(node_command("count '" + std::string(path) + "' " + std::to_string(kSeconds) + " " +
                              std::to_string(kMinPasses)));
  } catch (...) {
    fs::remove(path);
    throw;
  }
  fs::remove(path);
  return r;
}

// Keeps the faster of two measurements of a side, mode by mode.
void keep_faster(Side& kept, const Side& again) {
  for (Mode mode : {First, Repeat})
    kept.seconds_per_pass[mode] = std::min(kept.seconds_per_pass[mode], again.seconds_per_pass[mode]);
}

Side reference_side(const json& refs, const std::string& kind, const char* name) {
  const json& side = refs.at(kind).at(name);
  return {name,
          {side.at("first").get<double>(), side.at("repeat").get<double>()},
          side.at("counts").get<std::vector<std::uint64_t>>()};
}

const std::vector<Measured>& measured() {
  static const std::vector<Measured> result = [] {
    std::vector<Measured> out;
    for (Kind& k : load_kinds()) out.emplace_back(std::move(k));
    // The two sides take turns, kRounds rounds each, and each keeps its faster round:
    // neither is measured only while the machine happens to be busy.
    for (int round = 0; round < kRounds; ++round) {
      std::vector<Kind> kinds;
      for (const Measured& m : out) kinds.push_back(m.kind);
      const json refs = measure_references(kinds);
      for (Measured& m : out) {
        const Side ours = measure_ours(m.kind);
        if (round == 0) {
          m.ours = ours;
          for (const char* name : {"tiktoken", "gpt-tokenizer"})
            m.references.push_back(reference_side(refs, m.kind.name, name));
        } else {
          keep_faster(m.ours, ours);
          for (Side& ref : m.references) keep_faster(ref, reference_side(refs, m.kind.name, ref.name.c_str()));
        }
      }
    }
    for (Measured& m : out) {
      for (auto n : m.ours.counts) m.tokens += n;
      for (const Side& ref : m.references)
        for (std::size_t i = 0; i < m.kind.texts.size(); ++i)
          if (ref.counts.at(i) != m.ours.counts[i]) {
            m.identical = false;
            std::fprintf(stderr, "bench_tokens: COUNT MISMATCH in %s: ours %llu, %s %llu\n", m.kind.labels[i].c_str(),
                         static_cast<unsigned long long>(m.ours.counts[i]), ref.name.c_str(),
                         static_cast<unsigned long long>(ref.counts[i]));
          }
    }
    return out;
  }();
  return result;
}

double mb_per_s(const Measured& m, const Side& s, Mode mode) {
  return static_cast<double>(m.kind.bytes) / s.seconds_per_pass[mode] / 1e6;
}

const Side& faster_reference(const Measured& m, Mode mode) {
  return *std::min_element(m.references.begin(), m.references.end(), [mode](const Side& a, const Side& b) {
    return a.seconds_per_pass[mode] < b.seconds_per_pass[mode];
  });
}

std::string count_label(const Measured& m, Mode mode) {
  std::string label = m.kind.note + std::to_string(m.kind.texts.size()) + " texts, " + std::to_string(m.kind.bytes) +
                      " bytes, " + std::to_string(m.tokens) + " tokens; ours " + fixed(mb_per_s(m, m.ours, mode)) +
                      " MB/s";
  for (const Side& ref : m.references) label += ", " + ref.name + " " + fixed(mb_per_s(m, ref, mode)) + " MB/s";
  label += m.identical ? "; counts identical" : "; COUNTS DIFFER (see stderr)";
  return label;
}

const Measured& find_kind(const std::string& name) {
  for (const Measured& m : measured())
    if (m.kind.name == name) return m;
  throw std::runtime_error("no text kind " + name);
}

void register_counts(const std::string& kind) {
  for (Mode mode : {First, Repeat}) {
    const std::string base = std::string("token_") + kModeNames[mode] + "_" + kind;
    benchmark::RegisterBenchmark((base + "/ours").c_str(),
                                 [kind, mode](benchmark::State& state) {
                                   for (auto _ : state)
                                     guarded(state, [&] {
                                       const Measured& m = find_kind(kind);
                                       state.SetIterationTime(m.ours.seconds_per_pass[mode]);
                                       state.SetLabel(count_label(m, mode));
                                     });
                                 })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((base + "/reference").c_str(),
                                 [kind, mode](benchmark::State& state) {
                                   for (auto _ : state)
                                     guarded(state, [&] {
                                       const Measured& m = find_kind(kind);
                                       const Side& ref = faster_reference(m, mode);
                                       state.SetIterationTime(ref.seconds_per_pass[mode]);
                                       state.SetLabel(ref.name + " (the faster reference); " + count_label(m, mode));
                                     });
                                 })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

// ---- building the encoder ----

// In a fresh process: the warm-up start-up runs, timed from its start to its end.
int build_child() {
  const auto start = Clock::now();
  tokens::warm_token_encoder();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%s\n", json({{"seconds", seconds}, {"ready", tokens::ENCODER.get() != nullptr}}).dump().c_str());
  return 0;
}

void build_ours(benchmark::State& state) {
  for (auto _ : state)
    guarded(state, [&] {
      const std::string self = fs::read_symlink("/proc/self/exe").string();
      json r = run_json("'" + self + "' --build-child");
      if (!r.at("ready").get<bool>()) throw std::runtime_error("the encoder could not be built");
      state.SetIterationTime(r.at("seconds").get<double>());
      state.SetLabel("fresh process, warm_token_encoder()");
    });
}

void build_reference(benchmark::State& state) {
  for (auto _ : state)
    guarded(state, [&] {
      double best = 0;
      std::string label = "fresh node process, module load and o200k_base set-up:";
      for (const char* name : {"tiktoken", "gpt-tokenizer"}) {
        double s = run_json(node_command(std::string("build ") + name)).at("seconds").get<double>();
        label += std::string(" ") + name + " " + fixed(s * 1e3) + " ms";
        if (best == 0 || s < best) best = s;
      }
      state.SetIterationTime(best);
      state.SetLabel(label + " (the faster is the reference)");
    });
}

// Our side alone, for a profiler: `--profile <kind> first|repeat <passes>` counts the
// kind's texts that many times (after one untimed pass), with the caches emptied before
// each pass or kept, each pass inside counted_pass() so that a profiler can collect the
// passes alone, without the emptying (valgrind --tool=callgrind
// --toggle-collect='*counted_pass*').
[[gnu::noinline]] std::uint64_t counted_pass(const Kind& k) {
  std::uint64_t total = 0;
  for (const auto& t : k.texts) total += tokens::count_tokens(t);
  return total;
}

int profile(const std::string& kind, const std::string& mode, int passes) {
  for (const Kind& k : load_kinds()) {
    if (k.name != kind) continue;
    tokens::warm_token_encoder();
    std::uint64_t tokens = 0;
    for (const auto& t : k.texts) tokens += tokens::count_tokens(t);
    std::uint64_t total = 0;
    for (int i = 0; i < passes; ++i) {
      if (mode == "first") tokens::ENCODER.clear_cache();
      total += counted_pass(k);
    }
    std::printf("%s %s: %zu texts, %zu bytes, %llu tokens a pass, %d passes (%llu tokens)\n", kind.c_str(),
                mode.c_str(), k.texts.size(), k.bytes, static_cast<unsigned long long>(tokens), passes,
                static_cast<unsigned long long>(total));
    return 0;
  }
  std::fprintf(stderr, "no text kind %s\n", kind.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--build-child") return build_child();
  if (argc == 5 && std::string_view(argv[1]) == "--profile") return profile(argv[2], argv[3], std::atoi(argv[4]));
  for (const char* kind : {"documents", "identifiers", "hex", "base64", "scripts", "mixed", "long", "catalog"})
    register_counts(kind);
  benchmark::RegisterBenchmark("encoder_build/ours", build_ours)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("encoder_build/reference", build_reference)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
