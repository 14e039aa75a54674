/*
 * Reads JSON text into an nlohmann value in one recursive pass, replacing broken characters
 * instead of refusing them. LossyParser takes its cursor, depth count, list handling and number
 * pieces from LossyScan; its own methods dispatch on the first byte and fill the value they are
 * given in place. The cursor only moves forward, and each method leaves it just past what it read.
 * A refusal is thrown from any depth and becomes an error result in parse_lossy.
 */
#include "jsonio/lossy_parser.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "jsonio/lossy_scan.hpp"
#include "jsonio/number_text.hpp"
#include "jsonio/utf8.hpp"

namespace jsonio {
namespace {

using json = nlohmann::json;
using detail::refuse;

// String bytes copied as they are: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  // DEL, 0x7F, counts as plain too. Entries left false are the bytes string() must look at: the
  // quote, the backslash, control characters and all bytes from 0x80.
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

class LossyParser : detail::LossyScan {
 public:
  explicit LossyParser(std::string_view text) : LossyScan(text, 0) {}

  json document() {
    p_ = detail::skip_bom(p_, end_);
    json out;
    skip_ws();
    value(out);
    skip_ws();
    if (p_ != end_) refuse();
    return out;
  }

 private:
  void value(json& out) {
    if (p_ == end_) refuse();
    switch (*p_) {
      case '{': object(out); return;
      case '[': array(out); return;
      case '"':
        ++p_;
        out = json::value_t::string;
        string(*out.get_ptr<std::string*>());
        return;
      case 't': word("true"); out = true; return;
      case 'f': word("false"); out = false; return;
      case 'n': word("null"); out = nullptr; return;
      // A byte that starts no other value also comes here, and number_sign() refuses it unless it
      // is a minus or a digit.
      default: number(out);
    }
  }

  void array(json& out) {
    out = json::value_t::array;
    auto& items = *out.get_ptr<json::array_t*>();
    // The new item is filled where it lies. Its reference stays good because nothing else is added
    // to this array until the nested value is complete.
    elements(']', [&] { value(items.emplace_back()); });
  }

  void object(json& out) {
    out = json::value_t::object;
    auto& members = *out.get_ptr<json::object_t*>();
    elements('}', [&] {
      expect('"');
      std::string key;
      string(key);
      skip_ws();
      expect(':');
      skip_ws();
      // A key given twice: the later value replaces the earlier one in place.
      value(members.try_emplace(std::move(key)).first->second);
    });
  }

  // After the opening quote: appends the decoded text to `out`, past the closing quote.
  void string(std::string& out) {
    for (;;) {
      // Plain ASCII and well-formed UTF-8 are copied as one run; most strings are one run.
      const char* run = p_;
      while (p_ != end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (kPlain[c]) {
          ++p_;
        } else if (c >= 0x80) {
          Utf8Step step = utf8_step({p_, static_cast<std::size_t>(end_ - p_)});
          if (!step.valid) break;
          p_ += step.length;
        } else {
          break;
        }
      }
      // Whatever stopped the run is dealt with below, after the text before it is in place;
      // between two escapes the run is empty and adds nothing.
      out.append(run, p_);
      if (p_ == end_) refuse();
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return;
      }
      if (c == '\\') {
        escape(out);
      } else if (c >= 0x80) {
        out.append(kReplacementCharacter);
        p_ += utf8_step({p_, static_cast<std::size_t>(end_ - p_)}).length;
      } else {
        refuse();  // a control character
      }
    }
  }

  void escape(std::string& out) {
    ++p_;  // the backslash
    if (p_ == end_) refuse();
    switch (*p_++) {
      case '"': out.push_back('"'); return;
      case '\\': out.push_back('\\'); return;
      case '/': out.push_back('/'); return;
      case 'b': out.push_back('\b'); return;
      case 'f': out.push_back('\f'); return;
      case 'n': out.push_back('\n'); return;
      case 'r': out.push_back('\r'); return;
      case 't': out.push_back('\t'); return;
      case 'u': break;
      default: refuse();
    }
    if (end_ - p_ < 4) refuse();
    long cp = hex4(p_);
    if (cp < 0) refuse();
    p_ += 4;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A pair only with a low surrogate escape right after; else the lone half is lost
      // and what follows is read on its own.
      long low = end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' ? hex4(p_ + 2) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        p_ += 6;
        append_utf8(out, static_cast<unsigned>(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)));
        return;
      }
      out.append(kReplacementCharacter);
      return;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      out.append(kReplacementCharacter);
      return;
    }
    append_utf8(out, static_cast<unsigned>(cp));
  }

  void number(json& out) {
    const char* start = p_;
    const bool negative = number_sign();
    std::uint64_t magnitude = 0;
    bool fits = true;
    if (*p_ == '0') {
      ++p_;
    } else {
      for (; p_ != end_ && is_digit(*p_); ++p_) {
        auto d = static_cast<std::uint64_t>(*p_ - '0');
        // Tests before multiplying, so the sum itself cannot wrap. For 18446744073709551616 the
        // last digit is 6 and magnitude, 1844674407370955161, is above the limit of
        // 1844674407370955160, so fits turns false and stays so while any further digits are
        // stepped over.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fits = false;
        else if (fits) magnitude = magnitude * 10 + d;
      }
    }
    const bool integral = number_tail();
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // of INT64_MIN
    if (integral && fits && !negative) {
      out = magnitude;
      return;
    }
    if (integral && fits && magnitude <= kMinMagnitude) {
      // The magnitude 2^63 has no positive int64_t to negate, so it gets the minimum directly; one
      // more, and the number is read as a double below.
      out = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(magnitude);
      return;
    }
    double d = 0;
    auto [end, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports too large and too small alike, and beyond_double tells them apart:
      // 1e400 is refused, -1e-400 becomes -0.0.
      if (beyond_double({start, static_cast<std::size_t>(p_ - start)})) refuse();
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != p_) {
      refuse();
    }
    out = d;
  }
};

}  // namespace

rt::Result<nlohmann::json, LossyError> parse_lossy(std::string_view text) {
  try {
    return LossyParser(text).document();
  } catch (const detail::LossyRefused& r) {
    return rt::err(r.why);
  }
}

}  // namespace jsonio
