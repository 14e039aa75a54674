#include "app/args_parse.hpp"

#include "jsonio/utf8.hpp"

namespace app {

namespace {

enum class State {
  between,         // between words (the start)
  word,            // in an unquoted span of a word
  single,          // in single quotes
  dquote,          // in double quotes
  comment,         // after "#" between words, up to the newline
  escape_between,  // after a backslash between words
  escape_word,     // after a backslash in an unquoted span
  escape_dquote,   // after a backslash in double quotes
};

bool is_blank(std::string_view c) { return c == " " || c == "\t" || c == "\n"; }

// One character: a well-formed UTF-8 sequence, or else a single byte kept as it is.
std::string_view next_char(std::string_view rest) {
  if (static_cast<unsigned char>(rest[0]) < 0x80) return rest.substr(0, 1);
  std::size_t n = jsonio::utf8_sequence_length(rest);
  return rest.substr(0, n == 0 ? 1 : n);
}

}  // namespace

rt::Result<std::vector<std::string>, std::string> args_parse(std::string_view input) {
  std::vector<std::string> words;
  std::string word;
  State state = State::between;
  auto finish_word = [&] {
    words.push_back(std::move(word));
    word.clear();
  };

  for (std::size_t pos = 0; pos < input.size();) {
    std::string_view c = next_char(input.substr(pos));
    pos += c.size();
    switch (state) {
      case State::between:
        if (is_blank(c)) break;
        if (c == "'") state = State::single;
        else if (c == "\"") state = State::dquote;
        else if (c == "#") state = State::comment;
        else if (c == "\\") state = State::escape_between;
        else {
          word.append(c);
          state = State::word;
        }
        break;
      case State::escape_between:
        if (c == "\n") {
          state = State::between;
        } else {
          word.append(c);
          state = State::word;
        }
        break;
      case State::word:
        if (is_blank(c)) {
          finish_word();
          state = State::between;
        } else if (c == "'") state = State::single;
        else if (c == "\"") state = State::dquote;
        else if (c == "\\") state = State::escape_word;
        else word.append(c);
        break;
      case State::escape_word:
        if (c != "\n") word.append(c);
        state = State::word;
        break;
      case State::single:
        if (c == "'") state = State::word;
        else word.append(c);
        break;
      case State::dquote:
        if (c == "\"") state = State::word;
        else if (c == "\\") state = State::escape_dquote;
        else word.append(c);
        break;
      case State::escape_dquote:
        if (c == "\"" || c == "$" || c == "`" || c == "\\") {
          word.append(c);
        } else if (c != "\n") {
          word.push_back('\\');
          word.append(c);
        }
        state = State::dquote;
        break;
      case State::comment:
        if (c == "\n") state = State::between;
        break;
    }
  }

  switch (state) {
    case State::single:
    case State::dquote:
    case State::escape_dquote:
      return rt::err(std::string(kMissingClosingQuote));
    case State::escape_between:
    case State::escape_word:
      // A backslash with nothing after it stands for itself.
      word.push_back('\\');
      finish_word();
      break;
    case State::word:
      finish_word();
      break;
    case State::between:
    case State::comment:
      break;
  }
  return words;
}

}  // namespace app
