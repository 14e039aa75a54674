// Splitting the server dialog's argument line into words.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/args_parse.hpp"
#include "support/quote_args.hpp"

namespace {

using Words = std::vector<std::string>;

struct Case {
  const char* what;
  std::string input;
  std::optional<Words> words;  // none: the call fails
};

std::string show(const Words& words) {
  std::string out = "[";
  for (const auto& w : words) out += "<" + w + ">";
  return out + "]";
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"empty text", "", Words{}},
      {"only blanks", " \t\n  \n\t", Words{}},
      {"blanks of every kind separate", "a\tb\nc  d", Words{"a", "b", "c", "d"}},
      {"double-quoted middle word keeps its blank", "one \"two words\" three", Words{"one", "two words", "three"}},
      {"single-quoted span glued to a word", "ab'c d'", Words{"abc d"}},
      {"quoted spans inside a word", "a\"b\"c'd'e", Words{"abcde"}},
      {"word starting with a quote", "'x'y \"p\"q", Words{"xy", "pq"}},
      {"hash inside a word", "a#b c#", Words{"a#b", "c#"}},
      {"hash between words hides the rest of the line", "a #b c", Words{"a"}},
      {"line that is only a comment", "# nothing here", Words{}},
      {"comment line then the next line", "# first\nx y", Words{"x", "y"}},
      {"comment after words, words on the next line", "a # c 'd\nb", Words{"a", "b"}},
      {"quote inside a comment is ignored", "# \"open", Words{}},
      {"escaped hash begins a word", "\\#x", Words{"#x"}},
      {"trailing unquoted backslash stays on the word", "foo\\", Words{"foo\\"}},
      {"lone backslash is a word", "\\", Words{"\\"}},
      {"backslash at the end between words is a word", "a \\", Words{"a", "\\"}},
      {"backslash-newline inside a word joins it", "a\\\nb", Words{"ab"}},
      {"backslash-newline between words is dropped", "a \\\nb", Words{"a", "b"}},
      {"backslash-newline before the first word", "\\\n", Words{}},
      {"escaped blank begins a word", "\\ a", Words{" a"}},
      {"escaped blank inside a word", "a\\ b", Words{"a b"}},
      {"escaped quotes outside quotes", "\\'\\\"", Words{"'\""}},
      {"escapes in double quotes", "\"\\\"\\$\\`\\\\\"", Words{"\"$`\\"}},
      {"backslash-newline in double quotes is dropped", "\"a\\\nb\"", Words{"ab"}},
      {"other escapes in double quotes keep the backslash", "\"\\n\\a\\'\"", Words{"\\n\\a\\'"}},
      {"single quotes keep backslashes and double quotes", "'a\\b\"c'", Words{"a\\b\"c"}},
      {"double quotes keep single quotes, hash and blanks", "\"it's #1\t\n\"", Words{"it's #1\t\n"}},
      {"carriage return is ordinary", "a\rb c\r", Words{"a\rb", "c\r"}},
      {"two single quotes make one empty word", "''", Words{""}},
      {"two double quotes make one empty word", "\"\"", Words{""}},
      {"empty words between others", "a '' \"\" b", Words{"a", "", "", "b"}},
      {"the dialog's quoting reads back", "plain 'with space' 'it'\\''s' ''", Words{"plain", "with space", "it's", ""}},
      {"unmatched single quote", "'", std::nullopt},
      {"unmatched double quote", "a \"b c", std::nullopt},
      {"unmatched quote after a glued word", "ab'cd", std::nullopt},
      {"backslash at the end inside double quotes", "\"abc\\", std::nullopt},
      {"backslash at the end inside single quotes", "'abc\\", std::nullopt},
      {"escaped closing quote leaves it open", "\"abc\\\"", std::nullopt},
      {"multibyte words", "h\xC3\xA9llo w\xC3\xB6rld", Words{"h\xC3\xA9llo", "w\xC3\xB6rld"}},
      {"multibyte text in quotes", "'\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E' \"\xF0\x9F\x98\x80\"",
       Words{"\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E", "\xF0\x9F\x98\x80"}},
      {"escaped multibyte character between words", "\\\xC3\xA9t\xC3\xA9", Words{"\xC3\xA9t\xC3\xA9"}},
      {"escaped multibyte character in double quotes keeps the backslash", "\"\\\xF0\x9F\x98\x80\"",
       Words{"\\\xF0\x9F\x98\x80"}},
      {"no-break space is no separator", "a\xC2\xA0" "b", Words{"a\xC2\xA0" "b"}},
      {"invalid UTF-8 bytes are kept", "a\xFF b\xC3 '\x80'", Words{"a\xFF", "b\xC3", "\x80"}},
      {"escaped invalid byte", "\\\xFE", Words{"\xFE"}},
      {"cut-off sequence before a quote", "\xE6\x97'x'", Words{"\xE6\x97x"}},
  };
  return table;
}

TEST(ArgsParse, FollowsTheWordRules) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    auto got = app::args_parse(c.input);
    if (!c.words) {
      ASSERT_FALSE(got.ok()) << show(got.value());
      EXPECT_EQ(got.error(), "invalid arguments: missing closing quote");
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(show(*got), show(*c.words));
  }
}

TEST(ArgsParse, QuotedListsReadBackUnchanged) {
  const std::vector<Words> lists = {
      {},
      {""},
      {"--flag", "a b", "it's", "", "back\\slash", "\"dq\"", "#hash", "tab\there", "line\nbreak", "$HOME"},
      {"'", "''", "\\", "\xE2\x82\xAC 5", "\xFF\xFE"},
  };
  for (const Words& words : lists) {
    std::string line = testing_support::quote_args(words);
    SCOPED_TRACE(line);
    auto got = app::args_parse(line);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(show(*got), show(words));
  }
}

}  // namespace
