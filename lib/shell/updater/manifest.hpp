#pragma once
// The release manifest ("latest.json") in its static form:
//   {"version": "1.0.3", "notes": "...", "pub_date": "2026-12-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"signature": "<Base64 of the .sig file>", "url": "https://..."}}}
// "notes" and "pub_date" may be absent or null; other members and other platforms are
// ignored. The text comes from the network, so it is read by the strict, depth-capped reader.

#include <string>
#include <string_view>

#include "jsonio/write.hpp"
#include "rt/result.hpp"
#include "shell/updater/version.hpp"

namespace shell::updater {

// An update offered by a manifest, for one platform.
struct Update {
  std::string current_version;  // the running program's version, as configured
  std::string version;          // as the manifest wrote it, "v" included
  std::string date;             // "pub_date"; empty when absent
  std::string body;             // "notes"; empty when absent
  std::string url;              // the payload's address, https
  std::string signature;        // Base64 of the payload's minisign signature file
  jsonio::ordered_json raw_json;  // the whole manifest, members in document order
};

struct Manifest {
  Update update;  // current_version left empty
  Version version;
};

// Reads a manifest for `target`. Texts:
//   "invalid update manifest: {reader message at line … column …}"  (not JSON, too deep,
//     a missing or mistyped member, the target platform missing)
//   "invalid update manifest: invalid version `{text}`"
//   "invalid update manifest: the update URL must be https: {url}"
rt::Result<Manifest, std::string> parse_manifest(std::string_view text, std::string_view target);

}  // namespace shell::updater
