#pragma once
// The document tree of the strict reader. Unlike a general JSON library it keeps what
// record reading needs to answer exactly: object members in document order with
// duplicates, the number's kind as written, and where each value ends in the text.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace jsonio {

// 1-based line and column of the last byte of a value (column 0: nothing read yet on
// the line), as error messages show them.
struct Pos {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

enum class Type { Null, Bool, Number, String, Array, Object };

// How a number was written. Integers that fit 64 bits keep their exact value; every
// other number (fraction, exponent, too large) is a double, as serde-style readers do.
enum class NumberKind { Unsigned, Negative, Float };

struct Number {
  NumberKind kind = NumberKind::Unsigned;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Negative
  double f = 0;         // Float
};

class Value;
using Member = std::pair<std::string, Value>;

class Value {
 public:
  Value() = default;

  static Value null(Pos p) { Value v; v.type_ = Type::Null; v.end_ = p; return v; }
  static Value boolean(bool b, Pos p) { Value v; v.type_ = Type::Bool; v.b_ = b; v.end_ = p; return v; }
  static Value number(Number n, Pos p) { Value v; v.type_ = Type::Number; v.n_ = n; v.end_ = p; return v; }
  static Value string(std::string s, Pos p) { Value v; v.type_ = Type::String; v.s_ = std::move(s); v.end_ = p; return v; }
  static Value array(std::vector<Value> items, Pos p) {
    Value v; v.type_ = Type::Array; v.items_ = std::move(items); v.end_ = p; return v;
  }
  static Value object(std::vector<Member> members, Pos p) {
    Value v; v.type_ = Type::Object; v.members_ = std::move(members); v.end_ = p; return v;
  }

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool as_bool() const { return b_; }
  const Number& as_number() const { return n_; }
  const std::string& as_string() const { return s_; }
  const std::vector<Value>& items() const { return items_; }
  const std::vector<Member>& members() const { return members_; }
  Pos end() const { return end_; }

 private:
  Type type_ = Type::Null;
  bool b_ = false;
  Number n_{};
  std::string s_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  Pos end_{};
};

}  // namespace jsonio
