/*
 * Reads strict JSON text into a tree of Values, each given the position just after its last byte.
 * Parser descends recursively over one view: a method starts on the first byte of its construct
 * and, when it succeeds, leaves the index just past it, with line, column and depth kept in step
 * as shared state. Nothing is repaired here: the first fault throws a Failure holding a message
 * and a position, which parse() turns into an error result, so a caller gets a whole value or an
 * error.
 */
#include "jsonio/parser.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "jsonio/utf8.hpp"

namespace jsonio {
namespace {

// The level is counted before the test with >=, so 127 nested arrays or objects are read and the
// 128th is refused; the lossy reader still takes 128.
constexpr int kMaxDepth = 128;

struct Failure {
  Error error;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

  Value document() {
    skip_ws();
    Value v = value();
    skip_ws();
    if (i_ < t_.size()) fail_here("trailing characters");
    return v;
  }

 private:
  std::string_view t_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  // Counts bytes already read on this line, not characters: a two-byte letter adds 2. It is 0
  // before the first byte of a line.
  std::uint32_t col_ = 0;
  int depth_ = 0;

  bool eof() const { return i_ >= t_.size(); }
  // Neither this nor bump() tests for the end, so the caller must have ruled out eof() first.
  char peek() const { return t_[i_]; }
  Pos here() const { return {line_, col_}; }

  void bump() {
    if (t_[i_] == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    ++i_;
  }

  [[noreturn]] void fail_at(std::string msg, Pos p) { throw Failure{Error{std::move(msg), p}}; }
  // The offending byte counts as read, as the column shows it.
  [[noreturn]] void fail_here(std::string msg) {
    Pos p = here();
    // For [1,] three bytes have been read when the closing bracket is refused, so the error says
    // column 4. At the end of the text there is no byte to count and the last position stands.
    if (!eof()) p = t_[i_] == '\n' ? Pos{line_ + 1, 0} : Pos{line_, col_ + 1};
    fail_at(std::move(msg), p);
  }
  [[noreturn]] void fail_eof(const char* what) { fail_at(what, here()); }

  void skip_ws() {
    while (!eof()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') bump();
      else break;
    }
  }

  Value value() {
    if (eof()) fail_eof("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case 'n': literal("null"); return Value::null(here());
      case 't': literal("true"); return Value::boolean(true, here());
      case 'f': literal("false"); return Value::boolean(false, here());
      // The string is read in a statement of its own because the order of arguments is not fixed,
      // and here() must see the cursor after the closing quote.
      case '"': { std::string s = string(); return Value::string(std::move(s), here()); }
      case '[': return array();
      case '{': return object();
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        fail_here("expected value");
    }
  }

  void literal(std::string_view word) {
    bump();
    // The switch in value() has matched the first byte, so comparing starts at the second. What
    // follows the word is left to the caller: a text of nullx fails as trailing characters.
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (eof()) fail_eof("EOF while parsing a value");
      if (peek() != word[k]) fail_here("expected ident");
      bump();
    }
  }

  void enter() {
    // Runs before the bracket is consumed, so the error points at the bracket that went too deep.
    if (++depth_ >= kMaxDepth) fail_here("recursion limit exceeded");
  }

  Value array() {
    enter();
    bump();  // [
    std::vector<Value> items;
    skip_ws();
    if (eof()) fail_eof("EOF while parsing a list");
    if (peek() == ']') {
      bump();
      --depth_;
      return Value::array(std::move(items), here());
    }
    for (;;) {
      items.push_back(value());
      skip_ws();
      if (eof()) fail_eof("EOF while parsing a list");
      char c = peek();
      if (c == ']') {
        bump();
        break;
      }
      if (c != ',') fail_here("expected `,` or `]`");
      bump();
      skip_ws();
      if (eof()) fail_eof("EOF while parsing a value");
      if (peek() == ']') fail_here("trailing comma");
    }
    --depth_;
    return Value::array(std::move(items), here());
  }

  Value object() {
    enter();
    bump();  // {
    std::vector<Member> members;
    skip_ws();
    if (eof()) fail_eof("EOF while parsing an object");
    if (peek() == '}') {
      bump();
      --depth_;
      return Value::object(std::move(members), here());
    }
    for (;;) {
      // peek() needs a byte here, which the end tests after the opening brace and after each comma
      // make sure of.
      if (peek() != '"') fail_here("key must be a string");
      std::string key = string();
      skip_ws();
      if (eof()) fail_eof("EOF while parsing an object");
      if (peek() != ':') fail_here("expected `:`");
      bump();
      skip_ws();
      Value v = value();
      // Members are added in the order of the text, and a repeated key is added again, not merged.
      members.emplace_back(std::move(key), std::move(v));
      skip_ws();
      if (eof()) fail_eof("EOF while parsing an object");
      char c = peek();
      if (c == '}') {
        bump();
        break;
      }
      if (c != ',') fail_here("expected `,` or `}`");
      bump();
      skip_ws();
      if (eof()) fail_eof("EOF while parsing a value");
      if (peek() == '}') fail_here("trailing comma");
    }
    --depth_;
    return Value::object(std::move(members), here());
  }

  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) fail_eof("EOF while parsing a string");
      char c = peek();
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else fail_here("invalid escape");
      v = v * 16 + d;
      bump();
    }
    return v;
  }

  std::string string() {
    bump();  // opening quote
    std::string out;
    for (;;) {
      // Copy the plain run in one go; most strings have no escapes.
      std::size_t start = i_;
      while (i_ < t_.size()) {
        auto c = static_cast<unsigned char>(t_[i_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      // The run was stepped over without bump(), so the column catches up here. It holds no line
      // feed, as bytes below 0x20 end it, and line_ can stay.
      col_ += static_cast<std::uint32_t>(i_ - start);
      out.append(t_.substr(start, i_ - start));
      if (eof()) fail_eof("EOF while parsing a string");
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        bump();
        return out;
      }
      if (c < 0x20) fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        std::size_t n = utf8_sequence_length(t_.substr(i_));
        if (n == 0) fail_here("invalid unicode code point");
        out.append(t_.substr(i_, n));
        i_ += n;
        col_ += static_cast<std::uint32_t>(n);
        continue;
      }
      bump();  // backslash
      if (eof()) fail_eof("EOF while parsing a string");
      char e = peek();
      switch (e) {
        case '"': out.push_back('"'); bump(); break;
        case '\\': out.push_back('\\'); bump(); break;
        case '/': out.push_back('/'); bump(); break;
        case 'b': out.push_back('\b'); bump(); break;
        case 'f': out.push_back('\f'); bump(); break;
        case 'n': out.push_back('\n'); bump(); break;
        case 'r': out.push_back('\r'); bump(); break;
        case 't': out.push_back('\t'); bump(); break;
        case 'u': {
          bump();
          unsigned cp = hex4();
          // hex4() has consumed the digits, so here() already stands on the last one; fail_here()
          // would count a byte too many.
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at("invalid unicode code point", here());
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u') {
              if (eof()) fail_eof("EOF while parsing a string");
              fail_here("lone leading surrogate in hex escape");
            }
            bump();
            bump();
            unsigned lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail_at("invalid unicode code point", here());
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: fail_here("invalid escape");
      }
    }
  }

  Value number() {
    std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      bump();
    }
    if (eof()) fail_eof("EOF while parsing a value");
    if (peek() == '0') {
      bump();
      // A leading zero must stand alone, so 01 fails at the 1 with a message about the number.
      if (!eof() && peek() >= '0' && peek() <= '9') fail_here("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') bump();
    } else {
      fail_here("invalid number");
    }
    bool is_float = false;
    if (!eof() && peek() == '.') {
      is_float = true;
      bump();
      if (eof()) fail_eof("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) fail_here("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') bump();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      bump();
      if (!eof() && (peek() == '+' || peek() == '-')) bump();
      if (eof()) fail_eof("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) fail_here("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') bump();
    }
    std::string_view text = t_.substr(start, i_ - start);
    Pos end = here();
    if (!is_float) {
      // from_chars takes no minus sign for an unsigned type. Reading the magnitude alone also lets
      // 18446744073709551615 stay an integer; one that does not fit leaves ec set and goes on to
      // the double below.
      std::string_view digits = negative ? text.substr(1) : text;
      std::uint64_t mag = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
      if (ec == std::errc() && p == digits.data() + digits.size()) {
        Number n;
        if (!negative) {
          n.kind = NumberKind::Unsigned;
          n.u = mag;
          return Value::number(n, end);
        }
        // A negative zero has no integer form; like serde_json, read it as -0.0.
        if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
          n.kind = NumberKind::Negative;
          n.i = mag == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(mag);
          return Value::number(n, end);
        }
      }
    }
    double d = 0;
    // Fractions, exponents, -0 and integers out of range arrive here. The text is read with its
    // sign, which is how -0 keeps it.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; only overflow is out of range.
      bool tiny = text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
      if (!tiny) fail_at("number out of range", end);
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || p != text.data() + text.size()) {
      fail_at("invalid number", end);
    }
    Number n;
    n.kind = NumberKind::Float;
    n.f = d;
    return Value::number(n, end);
  }
};

}  // namespace

rt::Result<Value, Error> parse(std::string_view text) {
  try {
    // Each call has its own Parser, so the depth left raised by a throw goes away with it.
    return Parser(text).document();
  } catch (Failure& f) {
    return rt::err(std::move(f.error));
  }
}

}  // namespace jsonio
