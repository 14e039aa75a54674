/*
 * Turns version text into numbers and identifiers and puts versions in order. parse cuts from the
 * right: the build part at the first "+", then the pre-release at the first "-", and what is left
 * must be exactly three numbers. The comparison leans on parse having refused leading zeros, so a
 * Version filled in by hand has to keep that rule.
 */
#include "shell/updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace shell::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number: digits without a leading zero, within 64 bits.
bool read_number(std::string_view s, std::uint64_t& out) {
  // "0" passes and "01" does not; a number too large for 64 bits fails in from_chars.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Splits at '.' into non-empty identifiers of [0-9A-Za-z-].
bool split_identifiers(std::string_view s, std::vector<std::string>& out) {
  // "rc.1" gives "rc" and "1"; "rc..1", "rc." and an empty text fail on the empty piece. After a
  // failure `out` may hold the earlier pieces.
  while (true) {
    auto dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

std::weak_ordering compare_identifiers(const std::string& a, const std::string& b) {
  bool a_num = is_digits(a), b_num = is_digits(b);
  if (a_num && b_num) {
    // Without leading zeros the longer number is the larger, which also covers numbers
    // beyond 64 bits.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a <=> b;
  }
  if (a_num != b_num) return a_num ? std::weak_ordering::less : std::weak_ordering::greater;
  return a <=> b;  // ASCII order
}

}  // namespace

rt::Result<Version, std::string> Version::parse(std::string_view text) {
  auto invalid = [&] { return rt::err("invalid version `" + std::string(text) + "`"); };
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  Version v;
  // The build part goes first because it may contain a dash: in "1.0.0+a-b" the dash would
  // otherwise start a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::vector<std::string> build_ids;
    if (!split_identifiers(rest.substr(plus + 1), build_ids)) return invalid();
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    if (!split_identifiers(rest.substr(dash + 1), v.pre)) return invalid();
    // compare_identifiers takes the longer number for the larger, which holds only without leading
    // zeros. So "rc.01" is refused, while "0a" is no number and passes.
    for (const auto& id : v.pre)
      if (is_digits(id) && id.size() > 1 && id[0] == '0') return invalid();
    rest = rest.substr(0, dash);
  }
  std::uint64_t* numbers[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return invalid();
    if (!read_number(rest.substr(0, dot), *numbers[i])) return invalid();
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return v;
}

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

std::weak_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // An empty list means a release, which ranks above its pre-releases: 1.2.0-rc.1 is below 1.2.0.
  if (a.pre.empty() && b.pre.empty()) return std::weak_ordering::equivalent;
  if (a.pre.empty()) return std::weak_ordering::greater;
  if (b.pre.empty()) return std::weak_ordering::less;
  std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
  // The shared identifiers tie, so the count decides: 1.2.0-rc is below 1.2.0-rc.1.
  return a.pre.size() <=> b.pre.size();
}

// Built on the ordering so the two agree: 1.0.0+a equals 1.0.0+b, which a memberwise comparison
// would deny.
bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

}  // namespace shell::updater
