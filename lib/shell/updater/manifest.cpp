/*
 * Turns the text of a release manifest into an update for one platform, or a single error text.
 * The JSON is parsed whole, the members are read straight into the update, and then the version
 * and the address are checked. An update leaves here only when every step has passed.
 */
#include "shell/updater/manifest.hpp"

#include <optional>

#include "http/client.hpp"
#include "jsonio/parser.hpp"
#include "jsonio/read.hpp"

namespace shell::updater {

rt::Result<Manifest, std::string> parse_manifest(std::string_view text, std::string_view target) {
  auto invalid = [](std::string what) { return rt::err("invalid update manifest: " + std::move(what)); };
  auto doc = jsonio::parse(text);
  if (!doc) return invalid(doc.error().display());

  Update u;
  std::optional<std::string> notes, date;
  auto read_platform = [&u](const jsonio::Value& v) {
    return jsonio::StructReader("a platform entry")
        .required("signature", u.signature)
        .required("url", u.url)
        .read_object(v);
  };
  auto read_platforms = [&](const jsonio::Value& v) {
    // Only the key equal to `target` is looked up, and it is required: a manifest listing just
    // other platforms is refused.
    return jsonio::StructReader("a map of platforms").custom(target, read_platform, true).read_object(v);
  };
  jsonio::StructReader r("an update manifest");
  r.required("version", u.version)
      .field("notes", notes)
      .field("pub_date", date)
      .custom("platforms", read_platforms, true);
  if (auto s = r.read_object(*doc); !s) return invalid(s.error().display());

  auto version = Version::parse(u.version);
  if (!version) return invalid(version.error());
  // The signature covers the payload, not the manifest: a cleartext address would let
  // anyone on the path swap in another signed (older) payload under the new version.
  auto url = http::Url::parse(u.url);
  if (!url || url->scheme != "https") return invalid("the update URL must be https: " + u.url);

  u.body = notes.value_or("");
  u.date = date.value_or("");
  // Taken from the whole document, so it keeps members the reader above ignores.
  u.raw_json = jsonio::to_ordered_json(*doc);
  // `u.version` keeps the manifest's spelling; the parsed form travels beside it for comparing.
  return Manifest{std::move(u), std::move(*version)};
}

}  // namespace shell::updater
