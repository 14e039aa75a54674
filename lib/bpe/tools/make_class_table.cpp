// Build-time tool: the o200k_base expression's character classes, code point by code
// point, as a two-stage table for the hand splitter (unicode_split.hpp). Each class is
// asked of PCRE2 itself, with the same class bodies the exact form of the expression
// uses (o200k_pattern.hpp: PCRE2's Unicode tables with the later additions written in),
// so the table classifies every code point as that expression does.
//
//   make_class_table <output.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "bpe/char_class.hpp"
#include "bpe/o200k_pattern.hpp"

namespace {

namespace o200k = bpe::o200k;
namespace cls = bpe::char_class;

constexpr char32_t kCodePoints = 0x110000;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "make_class_table: %s\n", message.c_str());
  std::exit(1);
}

bool is_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c < kCodePoints); }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Every scalar value once, in order; where each starts, and which starts at each offset.
struct AllCodePoints {
  std::string text;
  std::vector<std::size_t> start;
  std::vector<char32_t> at;
  AllCodePoints() : start(kCodePoints + 1) {
    for (char32_t c = 0; c < kCodePoints; ++c) {
      start[c] = text.size();
      if (is_scalar(c)) append_utf8(text, c);
    }
    start[kCodePoints] = text.size();
    at.assign(text.size(), 0);
    for (char32_t c = 0; c < kCodePoints; ++c)
      if (is_scalar(c)) at[start[c]] = c;
  }
};

// Sets `bit` in `out` for every code point of the PCRE2 class [body], by runs of [body]+.
void mark(const AllCodePoints& all, const std::string& body, std::uint8_t bit, std::vector<std::uint8_t>& out) {
  const std::string pattern = "[" + body + "]+";
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                   &error, &offset, nullptr);
  if (!code) fail("class does not compile: " + pattern);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* match = pcre2_match_data_create(1, nullptr);
  std::size_t from = 0;
  while (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(all.text.data()), all.text.size(), from, PCRE2_NO_UTF_CHECK,
                     match, nullptr) > 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match);
    for (char32_t c = all.at[ov[0]]; c < kCodePoints && all.start[c] < ov[1]; ++c)
      if (is_scalar(c)) out[c] |= bit;
    from = ov[1];
  }
  pcre2_match_data_free(match);
  pcre2_code_free(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: make_class_table <output.h>");
  const AllCodePoints all;
  const o200k::Classes k = o200k::classes(o200k::Form::Unicode16);
  std::vector<std::uint8_t> bits(kCodePoints, 0);
  mark(all, k.letters, cls::kLetter, bits);
  mark(all, k.numbers, cls::kNumber, bits);
  mark(all, k.upper, cls::kUpper, bits);
  mark(all, k.lower, cls::kLower, bits);
  mark(all, k.space, cls::kSpace, bits);
  bits['\r'] |= cls::kBreak;
  bits['\n'] |= cls::kBreak;

  // What the splitter takes for granted: every letter can start a word, no number or
  // space is part of one, and breaks are white space.
  for (char32_t c = 0; c < kCodePoints; ++c) {
    const std::uint8_t b = bits[c];
    char where[16];
    std::snprintf(where, sizeof where, "U+%04X", static_cast<unsigned>(c));
    if ((b & cls::kLetter) && !(b & (cls::kUpper | cls::kLower))) fail(std::string(where) + " is a letter of no word");
    if ((b & (cls::kNumber | cls::kSpace)) && (b & (cls::kLetter | cls::kUpper | cls::kLower)))
      fail(std::string(where) + " is a number or space inside words");
    if ((b & cls::kNumber) && (b & cls::kSpace)) fail(std::string(where) + " is both a number and a space");
  }

  // Blocks of 256 code points, each distinct block once.
  std::map<std::vector<std::uint8_t>, std::uint16_t> index;
  std::vector<std::uint16_t> stage1;
  std::vector<std::vector<std::uint8_t>> blocks;
  for (char32_t b = 0; b < kCodePoints; b += cls::kBlock) {
    std::vector<std::uint8_t> block(bits.begin() + b, bits.begin() + b + cls::kBlock);
    auto [it, added] = index.emplace(block, static_cast<std::uint16_t>(blocks.size()));
    if (added) blocks.push_back(block);
    stage1.push_back(it->second);
  }

  std::ostringstream h;
  h << "// Generated by make_class_table from PCRE2's classes: do not edit.\n"
    << "// Included once, by char_class.cpp, after the declarations in char_class.hpp.\n\n"
    << "namespace bpe::char_class::table {\n\n"
    << "const std::uint16_t kStage1[" << stage1.size() << "] = {";
  for (std::size_t i = 0; i < stage1.size(); ++i) h << (i % 24 ? "," : ",\n") << stage1[i];
  h << "};\n\nconst std::uint8_t kStage2[" << blocks.size() * cls::kBlock << "] = {";
  std::size_t n = 0;
  for (const auto& block : blocks)
    for (std::uint8_t v : block) h << (n++ % 32 ? "," : ",\n") << static_cast<unsigned>(v);
  h << "};\n\n}  // namespace bpe::char_class::table\n";
  std::string text = h.str();
  // The loops above put a comma before the first element of each array.
  for (std::size_t at; (at = text.find("{,")) != std::string::npos;) text.erase(at + 1, 1);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) fail(std::string("cannot write ") + argv[1]);
  return 0;
}
