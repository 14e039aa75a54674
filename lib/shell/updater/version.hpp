#pragma once
// Release versions as the updater compares them: semantic versions (major.minor.patch,
// an optional pre-release after "-", optional build metadata after "+"). A release host
// often tags its versions "v1.2.3", so one leading "v" is accepted.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rt/result.hpp"

namespace shell::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // The dot-separated pre-release identifiers; empty for a release.
  std::vector<std::string> pre;
  // Build metadata: kept for display, ignored by comparison.
  std::string build;

  // Text: "invalid version `{text}`" (the text is a manifest's or the build's, never a secret).
  static rt::Result<Version, std::string> parse(std::string_view text);
  std::string to_string() const;  // without the leading "v"
};

// Semantic-version precedence: numbers compared numerically, a pre-release below its
// release, pre-release identifiers compared one by one (numeric ones numerically and
// below alphanumeric ones, a shorter list below a longer one it starts). Build metadata
// is ignored, so two versions that differ only there are equivalent.
std::weak_ordering operator<=>(const Version& a, const Version& b);
bool operator==(const Version& a, const Version& b);

}  // namespace shell::updater
