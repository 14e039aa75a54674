// The server dialog's argument line, any bytes: splitting never crashes, fails only with
// the one text and only when a quote is open, gives plain blank splitting for a line with
// nothing else in it, keeps well-formed UTF-8 well formed, and reads the dialog's own
// quoting of its result back into the same words.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/args_parse.hpp"
#include "fuzz_check.hpp"
#include "jsonio/utf8.hpp"
#include "support/quote_args.hpp"

namespace {

using fuzz::check;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::vector<std::string> blank_split(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  for (char c : s) {
    if (!is_blank(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto words = app::args_parse(input);
  const bool has_quote = input.find_first_of("'\"") != std::string_view::npos;
  if (!words) {
    check(words.error() == app::kMissingClosingQuote);
    check(has_quote);
    return 0;
  }
  if (input.find_first_of("'\"\\#") == std::string_view::npos) check(*words == blank_split(input));
  if (jsonio::is_valid_utf8(input))
    for (const auto& w : *words) check(jsonio::is_valid_utf8(w));
  auto again = app::args_parse(testing_support::quote_args(*words));
  check(again.ok());
  check(*again == *words);
  return 0;
}
